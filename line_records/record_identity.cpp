#include "record_identity.h"

#include "record_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#include <wincrypt.h>
#else
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif
#endif

namespace pelko_tstr {

namespace {

bool random_bytes(unsigned char* data, std::size_t size, std::string& why) {
#if defined(_WIN32)
    // RtlGenRandom (advapi32's SystemFunction036, from XP on), else the
    // CryptoAPI's generator (98, NT 4.0 and later), both looked up here: the
    // oldest Windows have neither and the record then says why.
    using GenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);
    using AcquireFn = BOOL(WINAPI*)(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD);
    using GenerateFn = BOOL(WINAPI*)(HCRYPTPROV, DWORD, BYTE*);
    using ReleaseFn = BOOL(WINAPI*)(HCRYPTPROV, DWORD);
    const HMODULE advapi32 = ::LoadLibraryA("advapi32.dll");
    if (!advapi32) {
        why = "advapi32.dll does not load (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    const auto call = [advapi32](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(advapi32, name)); };
    if (const auto gen_random = reinterpret_cast<GenRandomFn>(call("SystemFunction036"))) {
        if (gen_random(data, static_cast<ULONG>(size))) return true;
        why = "RtlGenRandom failed (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    const auto acquire = reinterpret_cast<AcquireFn>(call("CryptAcquireContextA"));
    const auto generate = reinterpret_cast<GenerateFn>(call("CryptGenRandom"));
    const auto release = reinterpret_cast<ReleaseFn>(call("CryptReleaseContext"));
    if (!acquire || !generate || !release) {
        why = "this Windows has neither RtlGenRandom nor CryptGenRandom";
        return false;
    }
    HCRYPTPROV provider = 0;
    if (!acquire(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        why = "CryptAcquireContext failed (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    const bool got = generate(provider, static_cast<DWORD>(size), data) != 0;
    if (!got) why = "CryptGenRandom failed (error " + std::to_string(::GetLastError()) + ")";
    release(provider, 0);
    return got;
#else
    std::size_t got = 0;
#if defined(__linux__)
    while (got < size) {
        const ssize_t n = ::getrandom(data + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSYS) break;  // an old kernel: /dev/urandom below
            why = std::string("getrandom: ") + std::strerror(errno);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got == size) return true;
#endif
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::string("cannot open /dev/urandom: ") + std::strerror(errno);
        return false;
    }
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::string("cannot read /dev/urandom: ") + (n < 0 ? std::strerror(errno) : "end of file");
            ::close(fd);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
#endif
}

}  // namespace

std::string new_record_id() {
    unsigned char bytes[16];
    std::string why;
    if (!random_bytes(bytes, sizeof bytes, why)) throw ReportError("record not written: no record id: " + why);
    static const char hex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

std::string with_identity(const std::string& line, const std::string& id, unsigned long long seq) {
    // Added last, so that every record still opens with its source's fields.
    const std::size_t open = line.find_first_not_of(" \t");
    if (open == std::string::npos || line[open] != '{') return line;
    const std::size_t close = line.find_last_of('}');
    if (close == std::string::npos || line.find_first_not_of(" \t", open + 1) == close) return line;
    std::string tail = ",\"id\":\"" + id + "\"";
    if (seq > 0) tail += ",\"seq\":" + std::to_string(seq);
    return line.substr(0, close) + tail + line.substr(close);
}

}  // namespace pelko_tstr
