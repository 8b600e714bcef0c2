#pragma once
// The desktop shell: the user's default browser and file manager.
#include <string>

namespace tovra::platform {

// Asks the shell to open `url` in the default browser; the outcome is not looked at.
void open_url(const std::string& url);
// Asks the shell to open the folder `path` in the file manager; the outcome is not looked at.
void open_folder(const std::string& path);

}  // namespace tovra::platform
