// The user's own documents folder on Windows ("My Documents"), where the
// setup's Start-menu entries, which are shared by every user of the machine,
// have the program write PTEST.LOG (--in-documents): a shortcut's fixed
// "Start in" folder would be one user's folder for all of them.
#pragma once

#include <string>

namespace pelko_tstr {

#if defined(_WIN32)
// The folder as the shell names it for the user running the program, or ""
// when it names none (a shell without the calls, a profile without the folder).
std::string user_documents_folder();

// Changes the current folder to user_documents_folder(). Answers the folder,
// or "" when there is none or it cannot be entered; the current folder is
// then the one the program was started in.
std::string enter_documents_folder();
#endif

}  // namespace pelko_tstr
