#pragma once
#include <string>

namespace tovra {

// The data folder: QX_TOVRA_DIR when set and not empty (taken literally), else the
// platform's default folder; created with its parents when missing.
std::string data_dir();

// The data folder that data_dir gives, without creating it.
std::string data_dir_path();

// The platform's default data folder (not created).
std::string default_data_dir();

}  // namespace tovra
