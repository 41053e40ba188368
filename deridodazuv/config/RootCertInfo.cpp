/*
 * Defaults the root certificate record's special members out of line; a copy duplicates its five
 * strings, a move takes them over.
 */
#include "deridodazuv/config/RootCertInfo.h"

RootCertInfo::RootCertInfo() = default;
RootCertInfo::RootCertInfo(const RootCertInfo& other) = default;
RootCertInfo::RootCertInfo(RootCertInfo&& other) noexcept = default;
RootCertInfo& RootCertInfo::operator=(const RootCertInfo& other) = default;
RootCertInfo& RootCertInfo::operator=(RootCertInfo&& other) noexcept = default;
RootCertInfo::~RootCertInfo() = default;
