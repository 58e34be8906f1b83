// What the backend does with a download (a reply the web view does not
// show, such as a Content-Disposition attachment): what a browser's user
// expects, and never a lost file.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace dorvo::frame::gtk {

// The user's download folder: the desktop's (XDG) one, else ~/Downloads;
// never the home folder itself, which a desktop without a download folder
// names in its place.
std::filesystem::path download_folder();

// A name in `folder` that nothing has yet, from the name the server
// suggested: only its last path part; "report.csv", then "report (1).csv",
// "report (2).csv", ... A suggestion without a usable name is "download".
std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view suggested);

// Handles every download of `context`'s web views: into download_folder()
// (made when missing), under a free name, never replacing a file, never
// executable; one line on standard error for each that ends, with its path.
void handle_downloads(WebKitWebContext* context);

}  // namespace dorvo::frame::gtk
