#include "core/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/errors.hpp"

namespace korvane {

namespace {

constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr std::string_view TEMPORARY_PATTERN = "XXXXXX";  // what mkstemp replaces
constexpr int MAX_LINKS = 40;                             // as the kernel allows in one path
constexpr mode_t NEW_FILE_MODE = 0644;

[[noreturn]] void fail_io(const std::string& what, const std::filesystem::path& path) {
  throw Failure(what + " " + path.string() + ": " + std::strerror(errno));
}

// The file a chain of symbolic links ends at: `path` itself when it is no
// link, or the last name of the chain when that does not exist yet.
std::filesystem::path final_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int links = 0; links <= MAX_LINKS; ++links) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) throw Failure("cannot follow the link " + current.string() + ": " + error.message());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  errno = ELOOP;
  fail_io("cannot follow the links of", path);
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : NEW_FILE_MODE;
}

// Makes a rename or link in `folder` last across a power cut. Best effort:
// some file systems cannot flush a folder, and the change stands either way.
void flush_folder(const std::filesystem::path& folder) {
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

// A temporary file beside `target`, removed again unless it was renamed away.
class Temporary {
 public:
  explicit Temporary(const std::filesystem::path& target)
      : name_(target.string() + std::string(TEMPORARY_MARK) + std::string(TEMPORARY_PATTERN)),
        descriptor_(::mkstemp(name_.data())) {
    if (descriptor_ < 0) fail_io("cannot create a temporary file for", target);
  }
  ~Temporary() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!renamed_) ::unlink(name_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const std::string& name() const { return name_; }

  // Writes, sets the mode and flushes, then closes the file.
  void fill(std::string_view bytes, mode_t mode) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) fail_io("cannot write", name_);
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fchmod(descriptor_, mode) != 0) fail_io("cannot set the mode of", name_);
    if (::fsync(descriptor_) != 0) fail_io("cannot flush", name_);
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0) fail_io("cannot write", name_);
  }

  void rename_to(const std::filesystem::path& target) {
    if (::rename(name_.c_str(), target.c_str()) != 0) fail_io("cannot replace", target);
    renamed_ = true;
  }

 private:
  std::string name_;
  int descriptor_;
  bool renamed_ = false;
};

// "{name}.tmp-" and exactly the six letters or digits mkstemp puts in.
bool is_temporary_of(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + TEMPORARY_MARK.size() + TEMPORARY_PATTERN.size()) return false;
  if (!entry.starts_with(name) || entry.substr(name.size(), TEMPORARY_MARK.size()) != TEMPORARY_MARK) return false;
  const std::string_view random = entry.substr(entry.size() - TEMPORARY_PATTERN.size());
  return std::all_of(random.begin(), random.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool is_own_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

// Only names listed in the folder itself are removed, so nothing outside it
// is ever touched.
void remove_temporaries_beside(const std::filesystem::path& file, std::vector<std::filesystem::path>& removed) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  const std::string name = file.filename().string();
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::filesystem::path found = folder / entries->path().filename();
    if (!is_temporary_of(found.filename().string(), name) || !is_own_regular_file(found)) continue;
    if (::unlink(found.c_str()) != 0) fail_io("cannot remove the stale temporary", found);
    removed.push_back(found);
  }
  if (error) throw Failure("cannot list " + folder.string() + ": " + error.message());
}

}  // namespace

namespace {

struct OpenDescriptor {
  int descriptor;
  ~OpenDescriptor() {
    if (descriptor >= 0) ::close(descriptor);
  }
};

}  // namespace

std::string read_file_bytes(const std::filesystem::path& path, std::string_view what) {
  const std::string subject = what.empty() ? std::string() : std::string(what) + " ";
  const auto fail = [&](const char* reason) -> void {
    throw Failure("cannot read " + subject + path.string() + ": " + reason);
  };
  // Without O_NONBLOCK a pipe with no writer would block the open for ever.
  const OpenDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.descriptor < 0) fail(std::strerror(errno));
  struct stat status {};
  if (::fstat(file.descriptor, &status) != 0) fail(std::strerror(errno));
  if (S_ISDIR(status.st_mode)) fail(std::strerror(EISDIR));
  if (!S_ISREG(status.st_mode)) fail("not a regular file");
  // Read straight into the string: the GUI server's workers, which read
  // tone files and certificates, run on stacks of about 100 KiB.
  constexpr std::size_t CHUNK = 1 << 16;
  std::string bytes;
  for (;;) {
    const std::size_t kept = bytes.size();
    bytes.resize(kept + CHUNK);
    const ssize_t got = ::read(file.descriptor, bytes.data() + kept, CHUNK);
    bytes.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(std::strerror(errno));
    if (got == 0) return bytes;
  }
}

void replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path target = final_target(path);
  Temporary temporary(target);
  temporary.fill(bytes, mode_of(target));
  temporary.rename_to(target);
  flush_folder(target.parent_path());
}

bool create_file_once(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  Temporary temporary(path);
  temporary.fill(bytes, mode);
  // link() never replaces what is there, unlike rename(); the temporary
  // name goes away with `temporary`.
  if (::link(temporary.name().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail_io("cannot create", path);
  }
  flush_folder(path.parent_path());
  return true;
}

std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> removed;
  remove_temporaries_beside(path, removed);
  if (const std::filesystem::path target = final_target(path); target != path) {
    remove_temporaries_beside(target, removed);
  }
  return removed;
}

}  // namespace korvane
