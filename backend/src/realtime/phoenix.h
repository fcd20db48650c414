// Phoenix channel frames: vsn 2.0.0 arrays [join_ref, ref, topic, event, payload] and
// vsn 1.0.0 objects {"join_ref","ref","topic","event","payload"}.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vb::realtime {

enum class Vsn { V1, V2 };

struct Frame {
    std::optional<std::string> joinRef;
    std::optional<std::string> ref;
    std::string topic;
    std::string event;
    nlohmann::json payload; // always an object
};

// nullopt for anything that is not a well-formed frame of that version.
std::optional<Frame> parseFrame(std::string_view text, Vsn vsn);

// `payloadJson` is inserted as it is: large change payloads are built once as text.
std::string encodeFrame(Vsn vsn, const std::optional<std::string> &joinRef,
                        const std::optional<std::string> &ref, std::string_view topic, std::string_view event,
                        std::string_view payloadJson);

} // namespace vb::realtime
