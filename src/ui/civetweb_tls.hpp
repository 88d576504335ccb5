// civetweb's TLS on OpenSSL 3. Debian's civetweb 1.15 opens "libssl.so" at
// run time and looks up SSL_get_peer_certificate there, a name OpenSSL 3
// only has as a macro; it then calls the missing function at every TLS
// connection, which ends the process. Korvane ships a small library whose
// soname is "libssl.so" and which provides that function over OpenSSL 3's
// own; loaded before civetweb looks, it is what civetweb's dlopen gets.
#pragma once

#include <filesystem>
#include <string>

namespace korvane {

// Loads that library once per process: installed beside Korvane
// (../lib/korvane/ from the executable) or, in a build tree, where it was
// built. Empty on success, else why it could not be loaded; then the GUI
// must not speak TLS through civetweb.
const std::string& load_civetweb_ssl_compat();

}  // namespace korvane
