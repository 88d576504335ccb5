// Which detector decides what a block holds: the standard one names each
// block by its loudest frequency; the sensitive one listens for the loaded
// tone sets' own frequencies against the noise around them (known_tones.hpp).
#pragma once

#include <optional>
#include <string_view>

namespace korvane {

enum class DetectorKind { standard, sensitive };

inline constexpr std::string_view STANDARD_DETECTOR = "standard";
inline constexpr std::string_view SENSITIVE_DETECTOR = "sensitive";

// "standard" or "sensitive"; anything else is none.
std::optional<DetectorKind> detector_named(std::string_view name);
std::string_view detector_name(DetectorKind kind);

}  // namespace korvane
