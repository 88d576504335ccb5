// Who may use the GUI server and what its file routes may open. The pages
// can send mail, change settings and end the program, so: a browser page
// from another site must not reach the bridge, a machine on the network
// must give the GUI password, and names that arrive from a page stay plain
// file names inside their folder.
#pragma once

#include <optional>
#include <string_view>

#include "core/paths.hpp"  // is_plain_file_name, for what a route opens

namespace korvane {

// The peer address is this machine (IPv4 127.0.0.0/8, ::1, or IPv4-mapped
// loopback).
bool is_loopback_address(std::string_view remote_address);

// A Host header naming this machine by a loopback name ("localhost",
// "127.0.0.1", "[::1]"), with or without a port. A page on another site
// whose name was made to resolve to 127.0.0.1 still sends its own name here.
bool is_loopback_host(std::string_view host);

// A WebSocket's Origin is the GUI's own: "http://{host}", or "https://{host}"
// when the GUI speaks TLS, with the request's Host. No Origin at all is not
// a browser and is let through.
bool origin_allowed(std::optional<std::string_view> origin, std::string_view host, bool tls);

enum class Access {
  allowed,
  no_password_set,  // a request from the network while no GUI password is set
  login_needed,     // no or wrong HTTP Basic credentials
};

// Loopback needs nothing (but a loopback Host); the network needs the GUI
// password as HTTP Basic credentials, any user name.
Access request_access(std::string_view remote_address, std::optional<std::string_view> host,
                      std::optional<std::string_view> authorization, std::string_view gui_password);

}  // namespace korvane
