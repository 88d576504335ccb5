/*
 * Translates between the detector setting's text and DetectorKind: only the two exact,
 * case-sensitive names match, and any kind but sensitive prints as standard.
 */
#include "detect/detector_kind.hpp"

namespace korvane {

std::optional<DetectorKind> detector_named(std::string_view name) {
  if (name == STANDARD_DETECTOR) return DetectorKind::standard;
  if (name == SENSITIVE_DETECTOR) return DetectorKind::sensitive;
  return std::nullopt;
}

std::string_view detector_name(DetectorKind kind) {
  return kind == DetectorKind::sensitive ? SENSITIVE_DETECTOR : STANDARD_DETECTOR;
}

}  // namespace korvane
