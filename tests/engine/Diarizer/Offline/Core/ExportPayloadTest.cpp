/*
 * Checks the JSON round trip of ExportPayload records. encodeArray writes a compact array whose
 * objects list the members in declaration order, and decodeArray reads that text back into equal
 * records. Both sides signal bad input with std::invalid_argument: encoding rejects non-finite
 * numbers, and decoding rejects text that is not JSON or that lacks or mistypes a member.
 */
#include "engine/Diarizer/Offline/Core/ExportPayload.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace tessaro;

namespace {

ExportPayload sample() {
    // The vector values test number printing: -1/3 is not exact in binary, 1e-30f is tiny, 1e300
    // is huge and 2.0f is integral. The cluster of -2 checks that negative integers survive.
    return {3, 1, 12, 480, 6.24, 9.62, {0.1f, -1.0f / 3, 1e-30f, 2.0f}, {0.1, -1.0 / 3, 1e300}, -2};
}

}  // namespace

TEST(ExportPayload, EncodesCompactlyInMemberOrder) {
    // Each number is printed at the shortest length that reads back to the same value at its own
    // width. So -1/3 becomes -0.33333334 in the float array but -0.3333333333333333 in the double
    // one, 2.0f becomes 2, and 1e300 keeps an exponent.
    EXPECT_EQ(ExportPayload::encodeArray({sample()}),
              "[{\"chunkIndex\":3,\"speakerIndex\":1,\"startFrame\":12,\"endFrame\":480,\"startTime\":6.24,"
              "\"endTime\":9.62,\"embedding256\":[0.1,-0.33333334,1e-30,2],\"rho128\":[0.1,-0.3333333333333333,"
              "1e+300],\"cluster\":-2}]");
    EXPECT_EQ(ExportPayload::encodeArray({}), "[]");
}

TEST(ExportPayload, ReadsBackMemberForMember) {
    auto second = sample();
    second.cluster = -1;
    // The smallest subnormal and the largest finite float push the float array's printing to both
    // ends of its range.
    second.embedding256 = {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()};
    const std::vector<ExportPayload> payloads{sample(), second};
    EXPECT_EQ(ExportPayload::decodeArray(ExportPayload::encodeArray(payloads)), payloads);
}

TEST(ExportPayload, NonFiniteNumbersCannotBeEncoded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each pass spoils one member that is not finite: the two times, one float element and one
    // double element.
    for (int member = 0; member < 4; ++member) {
        SCOPED_TRACE(member);
        auto payload = sample();
        if (member == 0) payload.startTime = nan;
        if (member == 1) payload.endTime = std::numeric_limits<double>::infinity();
        if (member == 2) payload.embedding256[1] = static_cast<float>(nan);
        if (member == 3) payload.rho128[2] = -std::numeric_limits<double>::infinity();
        EXPECT_THROW(ExportPayload::encodeArray({payload}), std::invalid_argument);
    }
}

// The documents fail in different ways: the root is an object, an element is a number, members are
// missing, the cluster is fractional, an embedding element is a string, and the text is not JSON.
TEST(ExportPayload, DecodingRequiresEveryMember) {
    const std::vector<std::string> documents{
        "{}",
        "[1]",
        "[{\"chunkIndex\":3}]",
        "[{\"chunkIndex\":3,\"speakerIndex\":1,\"startFrame\":12,\"endFrame\":480,\"startTime\":6.24,"
        "\"endTime\":9.62,\"embedding256\":[],\"rho128\":[],\"cluster\":1.5}]",
        "[{\"chunkIndex\":3,\"speakerIndex\":1,\"startFrame\":12,\"endFrame\":480,\"startTime\":6.24,"
        "\"endTime\":9.62,\"embedding256\":[\"x\"],\"rho128\":[],\"cluster\":1}]",
        "not json",
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        EXPECT_THROW(ExportPayload::decodeArray(document), std::invalid_argument);
    }
}
