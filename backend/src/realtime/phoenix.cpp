/*
 * Translates between the text of a WebSocket message and a Frame, in both protocol versions.
 * parseFrame first points at the five parts, wherever the version keeps them, and then puts them
 * through one shared check, so both versions obey the same rules. encodeFrame goes the other way
 * and writes text directly around a payload that is already JSON.
 */
#include "realtime/phoenix.h"

#include "common/json_input.h"
#include "realtime/wal.h"

namespace vb::realtime {

namespace {

// Refs are strings, but some clients send numbers; null means "none".
bool refOf(const nlohmann::json &value, std::optional<std::string> &out)
{
    if (value.is_null())
        out.reset();
    else if (value.is_string())
        out = value.get<std::string>();
    else if (value.is_number_integer())
        out = value.dump();
    else
        return false;
    return true;
}

std::string refJson(const std::optional<std::string> &ref)
{
    return ref ? jsonString(*ref) : "null";
}

} // namespace

std::optional<Frame> parseFrame(std::string_view text, Vsn vsn)
{
    // Too deep a frame is malformed like any other the server cannot read (Phoenix reads on).
    auto parsed = parseUntrusted(text);
    if (!parsed)
        return std::nullopt;
    auto &json = *parsed;
    Frame frame;
    // These point into the parsed document, so nothing is copied until the frame has passed the
    // check below.
    const nlohmann::json *joinRef, *ref, *topic, *event;
    nlohmann::json *payload;
    if (vsn == Vsn::V2) {
        if (!json.is_array() || json.size() != 5)
            return std::nullopt;
        joinRef = &json[0];
        ref = &json[1];
        topic = &json[2];
        event = &json[3];
        payload = &json[4];
    } else {
        if (!json.is_object())
            return std::nullopt;
        // A missing field is treated like an explicit null: fine for the two refs, refused for
        // topic and event, which must be strings. It is static so that the pointer outlives the
        // lambda.
        static const nlohmann::json null;
        auto field = [&](const char *name) {
            const auto it = json.find(name);
            return it == json.end() ? &null : &*it;
        };
        joinRef = field("join_ref");
        ref = field("ref");
        topic = field("topic");
        event = field("event");
        const auto it = json.find("payload");
        // Looked up apart from the others because the payload is moved from later and needs a
        // non-const pointer; nullptr marks it as absent.
        payload = it == json.end() ? nullptr : &*it;
    }
    if (!refOf(*joinRef, frame.joinRef) || !refOf(*ref, frame.ref) || !topic->is_string() ||
        !event->is_string() || !payload || !payload->is_object())
        return std::nullopt;
    frame.topic = topic->get<std::string>();
    frame.event = event->get<std::string>();
    frame.payload = std::move(*payload); // moved out of the frame: a copy recurses once per level
    return frame;
}

std::string encodeFrame(Vsn vsn, const std::optional<std::string> &joinRef,
                        const std::optional<std::string> &ref, std::string_view topic, std::string_view event,
                        std::string_view payloadJson)
{
    std::string out;
    out.reserve(payloadJson.size() + topic.size() + 64);
    if (vsn == Vsn::V2) {
        out += '[';
        out += refJson(joinRef);
        out += ',';
        out += refJson(ref);
        out += ',';
        out += jsonString(topic);
        out += ',';
        out += jsonString(event);
        out += ',';
        // Nothing here escapes or checks the payload, so the caller must pass complete, valid
        // JSON.
        out += payloadJson;
        out += ']';
    } else {
        out += R"({"join_ref":)";
        out += refJson(joinRef);
        out += R"(,"ref":)";
        out += refJson(ref);
        out += R"(,"topic":)";
        out += jsonString(topic);
        out += R"(,"event":)";
        out += jsonString(event);
        out += R"(,"payload":)";
        out += payloadJson;
        out += '}';
    }
    return out;
}

} // namespace vb::realtime
