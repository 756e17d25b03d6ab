// The window's image for --grab: encoded as PNG in memory, then written to
// the file opened for it before the run (a new file beside the target), which
// replaces the target only once the whole image is in it.
#pragma once

#include <string>

#include "output_file.h"

class QWidget;

namespace pelko_tstr_m {

// Saves `window`'s image into `file` (opened with file_rules::OutputFile::Mode::replaced)
// and puts it in place. Answers "" or why not ("cannot write w.png: No space
// left on device").
std::string save_window_image(QWidget& window, file_rules::OutputFile& file);

}  // namespace pelko_tstr_m
