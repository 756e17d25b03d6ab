// Command-line choice of the back-end and the LPT mapping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend_options.h"
#include "fake_kernel.h"

namespace {

using ::testing::HasSubstr;
using namespace zeb_io::linux_port;

// Parses a whole command line the way main() does: options it does not know
// are skipped; the first usage error wins.
std::string parse(BackendOptions& options, const std::vector<const char*>& args) {
    // The header has no increment, because the step depends on how many arguments the option used.
    for (std::size_t i = 0; i < args.size();) {
        // A null pointer says that nothing follows, which is how a closing "--backend" is found to
        // lack its value.
        const char* next = i + 1 < args.size() ? args[i + 1] : nullptr;
        ArgResult r = parse_backend_arg(options, args[i], next);
        if (!r.error.empty()) return r.error;
        // Zero consumed means an unknown option. Moving on by one keeps the loop from standing
        // still, so "--title x" is passed over in two steps.
        i += r.consumed ? r.consumed : 1;
    }
    // Runs after the last argument, since a clash between options can depend on one that comes
    // late in the line.
    return check_backend_options(options);
}

struct OptionCase {
    std::vector<const char*> args;
    BackendKind kind;
    // Without a mapping the item's own number 1, 2 or 3 is passed on; a mapped base address takes
    // its place.
    std::array<std::uint16_t, 3> port_numbers;  // handed to the link for LPT 1, 2, 3
    // An empty string means that no device was named for that LPT.
    std::array<const char*, 3> devices;
    const char* error;  // fragment of the usage error, or nullptr
};

TEST(BackendOptions, ParsesCommandLines) {
    // 53264 is 0xD010 in decimal. The upper limit follows from the five ports used from a base:
    // 0xFFFB + 4 = 0xFFFF still fits in 16 bits, 0xFFFC + 4 does not. A later mapping of the same
    // LPT replaces the earlier one entirely, so its port number goes back to 1 when a device is
    // given. Naming the same back-end twice is accepted, but two different ones are an error.
    const OptionCase cases[] = {
        {{}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, nullptr},
        {{"--title", "x"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, nullptr},
        {{"--backend", "direct"}, BackendKind::direct, {1, 2, 3}, {"", "", ""}, nullptr},
        {{"--backend=ppdev"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, nullptr},
        {{"--simulate"}, BackendKind::simulator, {1, 2, 3}, {"", "", ""}, nullptr},
        {{"--backend", "sim", "--simulate"}, BackendKind::simulator, {1, 2, 3}, {"", "", ""}, nullptr},
        {{"--lpt-map", "1=0xD010"}, BackendKind::ppdev, {0xD010, 2, 3}, {"", "", ""}, nullptr},
        {{"--lpt-map=3=0XbC00", "--backend", "direct"}, BackendKind::direct, {1, 2, 0xBC00}, {"", "", ""}, nullptr},
        {{"--lpt-map", "2=53264"}, BackendKind::ppdev, {1, 0xD010, 3}, {"", "", ""}, nullptr},
        {{"--lpt-map", "2=/dev/parport1"}, BackendKind::ppdev, {1, 2, 3}, {"", "/dev/parport1", ""}, nullptr},
        {{"--lpt-map", "1=0xD010", "--lpt-map", "1=/dev/parport2"}, BackendKind::ppdev, {1, 2, 3},
         {"/dev/parport2", "", ""}, nullptr},
        // Usage errors.
        {{"--backend", "magic"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, "unknown back-end 'magic'"},
        {{"--backend"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, "--backend needs a value"},
        {{"--simulate", "--backend", "direct"}, BackendKind::simulator, {1, 2, 3}, {"", "", ""},
         "two back-ends chosen (sim and direct)"},
        {{"--lpt-map"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, "--lpt-map needs a value"},
        {{"--lpt-map", "4=0x378"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, "N 1, 2 or 3"},
        {{"--lpt-map", "1:0x378"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, "N=BASE or N=DEVICE"},
        {{"--lpt-map", "1=0xFF"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, "from 0x100 to 0xFFFB"},
        {{"--lpt-map", "1=0xFFFC"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, "from 0x100 to 0xFFFB"},
        {{"--lpt-map", "1=0xD01G"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, "'0xD01G' is neither"},
        {{"--lpt-map", "1=parport0"}, BackendKind::ppdev, {1, 2, 3}, {"", "", ""}, "is neither"},
        {{"--backend", "direct", "--lpt-map", "2=/dev/parport1"}, BackendKind::direct, {1, 2, 3},
         {"", "/dev/parport1", ""}, "needs the ppdev back-end"},
        {{"--lpt-map", "1=/dev/parport0", "--lpt-map", "3=/dev/parport0"}, BackendKind::ppdev, {1, 2, 3},
         {"/dev/parport0", "", "/dev/parport0"}, "LPT 1 and LPT 3 name the same device"},
    };
    for (const OptionCase& c : cases) {
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE("command line: " + line);
        // New for each row, so that no choice carries over from the row before.
        BackendOptions options;
        const std::string error = parse(options, c.args);
        if (c.error) {
            EXPECT_THAT(error, HasSubstr(c.error));
            // After a usage error only the message counts, so the row's other columns are not
            // compared.
            continue;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(options.kind, c.kind);
        for (int item = 0; item < 3; ++item) {
            // Items count from 0, so item 0 is LPT 1.
            EXPECT_EQ(port_number_for_item(options, item), c.port_numbers[item]) << "item " << item;
            EXPECT_EQ(options.lpt[item].device, c.devices[item]) << "item " << item;
        }
    }
}

TEST(BackendOptions, FactoryBuildsTheChosenHardwareBackEndAndNeverTheSimulator) {
    const struct {
        BackendKind kind;
        const char* name;  // nullptr: no hardware back-end
    } cases[] = {{BackendKind::ppdev, "ppdev"}, {BackendKind::direct, "direct"}, {BackendKind::simulator, nullptr}};
    for (const auto& c : cases) {
        BackendOptions options;
        options.kind = c.kind;
        // For the simulator the factory returns null, so a caller must check the result before
        // using it.
        auto backend = make_hardware_backend(options);
        if (!c.name) {
            EXPECT_EQ(backend, nullptr);
            continue;
        }
        // Fatal, because the lines below dereference the pointer.
        ASSERT_NE(backend, nullptr);
        EXPECT_STREQ(backend->name(), c.name);
        EXPECT_FALSE(backend->simulated());
    }
}

// The mapping options, carried through to the ppdev back-end and the fake kernel.
TEST(BackendOptions, LptMappingReachesTheMappedDevices) {
    fake::TempDir tmp;
    fake::Kernel kernel;
    const auto proc = tmp.path() / "parport";
    // These entries tie a parport number to its base address, which is how a base given on the
    // command line leads to a device.
    fake::add_proc_port(proc, 0, 0x378);
    fake::add_proc_port(proc, 1, 0xD010);
    fake::add_proc_port(proc, 2, 0xE000);
    // The subscript alone creates the entry, and with it the device, in the fake kernel.
    for (const char* d : {"/dev/parport0", "/dev/parport1", "/dev/parport2"}) kernel.devices[d];

    BackendOptions options;
    ASSERT_EQ(parse(options, {"--lpt-map", "1=0xD010", "--lpt-map", "2=/dev/parport2"}), "");
    PpdevConfig config = ppdev_config(options);
    // Set before the back-end is built, so that it reads the made-up entries and not those of the
    // machine running the test.
    config.proc_root = proc.string();
    PpdevBackend b(kernel, config);
    ASSERT_EQ(b.open(), "");

    // The link turns port numbers 2 and 3 into the standard bases itself.
    const std::uint16_t bases[] = {port_number_for_item(options, 0), 0x278, 0x3BC};
    for (std::uint16_t base : bases) {
        for (std::uint16_t p = base; p <= base + 4; ++p) b.enable(p);
    }
    b.write(0xD010, 0x11);
    // 0x278 stands for LPT 2, which is mapped to /dev/parport2. The data arrives there although
    // that port's listed base is 0xE000.
    b.write(0x278, 0x22);
    EXPECT_EQ(kernel.devices["/dev/parport1"].data, 0x11);
    EXPECT_EQ(kernel.devices["/dev/parport2"].data, 0x22);
    // No entry has base 0x3BC and LPT 3 has no mapping. Enabling these ports passed quietly, and
    // the error appears at the first access.
    EXPECT_THROW(b.write(0x3BC, 0x33), zeb_io::PortError);  // nothing at LPT 3
    b.close();
}

}  // namespace
