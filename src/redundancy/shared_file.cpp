#include "redundancy/shared_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "core/errors.hpp"
#include "core/quoted_text.hpp"
#include "core/text_lines.hpp"
#include "notify/curl_easy.hpp"
#include "notify/mail_header.hpp"

namespace korvane {

namespace {

// The newest bytes of a transfer, however much the server sends: memory
// stays under twice the limit.
struct Tail {
  std::string bytes;
  std::size_t limit = 0;
  std::uintmax_t received = 0;
};

size_t keep_tail(char* data, size_t size, size_t count, void* user) {
  auto* tail = static_cast<Tail*>(user);
  const std::size_t got = size * count;
  tail->bytes.append(data, got);
  tail->received += got;
  if (tail->bytes.size() > 2 * tail->limit) tail->bytes.erase(0, tail->bytes.size() - tail->limit - 1);
  return got;
}

// One logged-in connection for reads, logged in as FtpSession is.
class FtpReader {
 public:
  explicit FtpReader(const FtpAccount& account) : root_(open_ftp_login(handle_, account)) {}

  std::string url_of(const std::string& name) {
    if (name.empty()) return root_;
    std::unique_ptr<char, decltype(&curl_free)> escaped(curl_easy_escape(handle_.get(), name.c_str(), 0), curl_free);
    if (!escaped) throw FtpError(FtpStage::transfer, "cannot escape the remote name " + name);
    return root_ + escaped.get();
  }

  // The size the server tells for `url`, or none (a server without SIZE:
  // the whole file then comes, and only its tail is kept).
  std::optional<std::uintmax_t> size_of(const std::string& url) {
    handle_.set(CURLOPT_URL, url.c_str());
    handle_.set(CURLOPT_NOBODY, 1L);
    try {
      perform();
    } catch (const FtpError&) {
      return std::nullopt;
    }
    curl_off_t size = -1;
    if (curl_easy_getinfo(handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK || size < 0) {
      return std::nullopt;
    }
    return static_cast<std::uintmax_t>(size);
  }

  Tail download(const std::string& url, std::size_t limit, std::uintmax_t from, bool names_only) {
    Tail tail;
    tail.limit = limit;
    handle_.set(CURLOPT_URL, url.c_str());
    handle_.set(CURLOPT_NOBODY, 0L);
    handle_.set(CURLOPT_DIRLISTONLY, names_only ? 1L : 0L);
    handle_.set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
    handle_.set(CURLOPT_WRITEFUNCTION, keep_tail);
    handle_.set(CURLOPT_WRITEDATA, &tail);
    try {
      perform();
    } catch (...) {
      handle_.set(CURLOPT_WRITEFUNCTION, discard_body);
      throw;
    }
    handle_.set(CURLOPT_WRITEFUNCTION, discard_body);
    return tail;
  }

 private:
  void perform() {
    try {
      handle_.perform();
    } catch (const CurlError& failure) {
      throw FtpError(FtpStage::transfer, failure.what());
    }
  }

  CurlEasy handle_;  // before root_, which the login that sets it up gives
  std::string root_;
};

// `bytes` read from the file's start (`from_start`) or from somewhere
// after it, with at least one byte before the last `limit`: that byte tells
// whether the tail begins a line.
SharedText tail_text(std::string bytes, std::uintmax_t size, std::size_t limit, bool from_start) {
  SharedText read;
  read.size = size;
  read.cut = !from_start || bytes.size() > limit;
  if (!read.cut) {
    read.text = std::move(bytes);
  } else {
    read.text = last_whole_lines(bytes, std::min(limit, bytes.empty() ? 0 : bytes.size() - 1));
  }
  return read;
}

}  // namespace

std::string cut_line(std::string_view name, const SharedText& read, std::size_t limit) {
  return printable(name) + " holds " + std::to_string(read.size) + " bytes, more than " + std::to_string(limit) +
         " - only its last lines were read";
}

std::string last_whole_lines(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return std::string(bytes);
  const std::size_t start = bytes.size() - limit;  // at least 1
  // A line starts within the tail when the byte before it ends a line.
  const std::size_t end = bytes.find_first_of("\r\n", start - 1);
  if (end == std::string_view::npos) return "";
  std::size_t from = end + 1;
  if (bytes[end] == '\r' && from < bytes.size() && bytes[from] == '\n') ++from;
  return std::string(bytes.substr(from));
}

SharedText read_local_tail(const std::filesystem::path& path, std::string_view what, std::size_t limit) {
  const auto failure = [&](int error) {
    return Failure("cannot read " + std::string(what) + (what.empty() ? "" : " ") + path.string() + ": " +
                   std::error_code(error, std::generic_category()).message());
  };
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw failure(errno);
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) throw failure(errno);
  if (!S_ISREG(status.st_mode)) throw failure(EISDIR);
  const auto size = static_cast<std::uintmax_t>(status.st_size);
  const std::uintmax_t from = size > limit ? size - limit : 0;
  // One byte before the tail tells whether the tail begins a line.
  const std::uintmax_t start = from > 0 ? from - 1 : 0;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(descriptor, bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw failure(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return tail_text(std::move(bytes), size, limit, from == 0);
}

SharedText read_ftp_tail(const FtpAccount& account, const std::string& name, std::size_t limit) {
  if (name.empty()) throw FtpError(FtpStage::transfer, "no remote file name");
  FtpReader reader(account);
  const std::string url = reader.url_of(name);
  const std::optional<std::uintmax_t> size = reader.size_of(url);
  // One byte before the tail tells whether the tail begins a line.
  const std::uintmax_t from = size && *size > limit ? *size - limit - 1 : 0;
  Tail tail = reader.download(url, limit, from, false);
  const bool from_start = from == 0 && tail.received == tail.bytes.size();
  return tail_text(std::move(tail.bytes), size.value_or(from + tail.received), limit, from_start);
}

std::vector<std::string> list_ftp_folder(const FtpAccount& account, const std::string& folder, std::size_t limit) {
  FtpReader reader(account);
  std::string url = reader.url_of(folder);
  if (!folder.empty() && !url.ends_with('/')) url += '/';
  const Tail tail = reader.download(url, limit, 0, true);
  if (tail.received > limit) {
    throw FtpError(FtpStage::transfer, "the listing of " + (folder.empty() ? std::string("the login folder") : folder) +
                                           " is longer than " + std::to_string(limit) + " bytes");
  }
  std::vector<std::string> names;
  for (const std::string_view line : split_lines(tail.bytes)) {
    const std::string_view name = line.substr(line.find_last_of('/') + 1);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

}  // namespace korvane
