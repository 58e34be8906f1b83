/*
 * Downloads are followed through WebKit signals: the context announces each new one, and three
 * handlers are then attached to it. The first picks a folder and a name not yet in use, the second
 * prints a failure and marks the download object, and the third handles the end. That mark is the
 * only state the handlers share, and it lives on the download itself. WebKit gives and takes the
 * destination as a file URI, so paths are converted in both directions.
 */
#include "downloads.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <system_error>

#include "glib_ptr.h"

namespace dorvo::frame::gtk {

namespace {

constexpr std::string_view FALLBACK_NAME = "download";

// "/home/u/" and "/home/u/." name "/home/u" too; so does a link to it.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The file system is asked first, which sees through links. When it cannot tell, for example
  // because neither path exists, the comparison falls back to the text of the normalized paths.
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  auto normal = [](const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    return n.has_filename() || n == n.root_path() ? n : n.parent_path();
  };
  return normal(a) == normal(b);
}

// Something is there, a dangling link included.
bool taken(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

// Gives nothing for a null URI or one that names no local file, so callers can print a substitute.
std::optional<std::filesystem::path> path_of_uri(const char* uri) {
  if (!uri) return std::nullopt;
  GCharPtr path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return std::nullopt;
  return std::filesystem::path(path.get());
}

std::string destination_text(WebKitDownload* download) {
  auto path = path_of_uri(webkit_download_get_destination(download));
  return path ? path->string() : std::string("(no file)");
}

// TRUE is returned on both paths: the destination is settled here or the download is cancelled,
// and no later handler should decide again.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::filesystem::path folder = download_folder();
  std::error_code error;
  // The overload with an error code is used because this runs inside a callback from C, which an
  // exception must not cross.
  std::filesystem::create_directories(folder, error);
  std::filesystem::path target = free_download_path(folder, suggested ? suggested : "");
  GCharPtr uri(g_filename_to_uri(target.c_str(), nullptr, nullptr));
  if (!uri) {
    std::fprintf(stderr, "download failed: no file name for %s\n", target.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  // A file that appears meanwhile is not replaced: the download fails.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  // The mark stays with the download object, so on_finished can tell a failure from a success
  // without a table of downloads.
  g_object_set_data(G_OBJECT(download), "dorvo-download-failed", GINT_TO_POINTER(1));
  std::fprintf(stderr, "download failed: %s: %s\n", destination_text(download).c_str(),
               error && error->message ? error->message : "unknown error");
}

void on_finished(WebKitDownload* download, gpointer) {
  // WebKit reports a failed download as finished too.
  if (g_object_get_data(G_OBJECT(download), "dorvo-download-failed")) return;
  auto path = path_of_uri(webkit_download_get_destination(download));
  if (path) {
    // Whatever the server sent, the file is data, not a program.
    struct stat st{};
    // Only a regular file with an execute bit set is touched, and a link is not followed to its
    // target. Mode 0755 masked with 07666 becomes 0644; the other bits stay as they are.
    if (::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
      ::chmod(path->c_str(), st.st_mode & 07666);
  }
  std::fprintf(stderr, "download finished: %s\n", path ? path->c_str() : "(no file)");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

std::filesystem::path download_folder() {
  std::filesystem::path home = g_get_home_dir();
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg && *xdg) {
    std::filesystem::path folder = xdg;
    // A relative entry, or one that names the home folder, is passed over for ~/Downloads.
    if (folder.is_absolute() && !same_folder(folder, home)) return folder;
  }
  return home / "Downloads";
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view suggested) {
  std::string name(suggested);
  // Both kinds of slash count as separators, so "../../x.txt" gives "x.txt" and "C:\tmp\a.txt"
  // gives "a.txt" on a system where a backslash is an ordinary character.
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") name = FALLBACK_NAME;
  // "archive.tar.gz" keeps ".gz"; a leading dot (".profile") is no extension.
  auto dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  const std::string stem = name.substr(0, dot), extension = name.substr(dot);
  std::filesystem::path candidate = folder / name;
  // The number goes between stem and last extension: a taken "archive.tar.gz" is followed by
  // "archive.tar (1).gz", and ".profile" by ".profile (1)".
  for (unsigned n = 1; taken(candidate); ++n) candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
  return candidate;
}

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace dorvo::frame::gtk
