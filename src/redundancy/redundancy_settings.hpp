// How this instance works with the other instances on its channel, read
// once at start-up from redundant.cfg: the instance's role (primary or a
// backup with its delay), where the shared tracking files are, and who hears
// that an instance went silent. Read-only after start-up.
#pragma once

#include <string>

namespace korvane {

struct RedundancySettings {
  bool redundant = false;         // every key that redundancy needs was read
  std::string file_access;        // "ftp", "local", or another value that reaches no file
  std::string tone_tracking_file;
  long long redundant_delay = 0;  // seconds; 0: the primary
  double redundant_down_alert_time = 300;
  std::string redundant_instance_alias;
  std::string ftp_server;
  long long ftp_port = 21;
  std::string ftp_username;
  std::string ftp_password;  // plain, whatever form the file held it in
  std::string KVN_tracking_file;
  std::string redundant_admin_email;
};

}  // namespace korvane
