// The Phoenix frame decoder (realtime/phoenix.h), both versions, on whatever text a socket sends.
// A frame that decodes encodes back, in either version, to a frame that decodes to the same fields.
#include "fuzz_check.h"
#include "realtime/phoenix.h"

using vb::realtime::encodeFrame;
using vb::realtime::Frame;
using vb::realtime::parseFrame;
using vb::realtime::Vsn;

namespace {

bool sameFrame(const Frame &a, const Frame &b)
{
    return a.joinRef == b.joinRef && a.ref == b.ref && a.topic == b.topic && a.event == b.event &&
           a.payload == b.payload;
}

void roundTrip(const Frame &frame)
{
    FUZZ_CHECK(frame.payload.is_object());
    const std::string payload = frame.payload.dump();
    for (const Vsn vsn : {Vsn::V1, Vsn::V2}) {
        const auto again =
            parseFrame(encodeFrame(vsn, frame.joinRef, frame.ref, frame.topic, frame.event, payload), vsn);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(sameFrame(frame, *again));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto text = vb::fuzz::text(data, size);
    const auto v1 = parseFrame(text, Vsn::V1);
    const auto v2 = parseFrame(text, Vsn::V2);
    FUZZ_CHECK(!(v1 && v2)); // an object is never an array
    if (v1)
        roundTrip(*v1);
    if (v2)
        roundTrip(*v2);
    return 0;
}
