// One row of t_root_cert: a root certificate file to trust.
#pragma once

#include <string>

#include "platform/export.h"

struct SUITE_EXPORT_CLASS RootCertInfo {
  RootCertInfo();
  RootCertInfo(const RootCertInfo& other);
  RootCertInfo(RootCertInfo&& other) noexcept;
  RootCertInfo& operator=(const RootCertInfo& other);
  RootCertInfo& operator=(RootCertInfo&& other) noexcept;
  ~RootCertInfo();

  std::string root_cert_id;
  std::string service_id;
  std::string update_code;
  std::string root_cert_name;  // file name under "./rootcert/"
  std::string status;          // "1": in use
};
