/*
 * Stamps a validation key into a PDF byte buffer and checks it. stamp_validation_key overwrites
 * the /Keywords entry in place with a /Validkey entry of the same length, carrying the CRC-32 of
 * the unstamped bytes. verify_validation_key then reports Valid, anything else after a change, or
 * Unsigned when there is no key.
 */
#include "report/ValidationKey.h"

#include "device/Crc32.h"

#include <gtest/gtest.h>
#include <string>

namespace qm {
namespace {

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The placeholder sits in /Keywords ahead of a zero byte inside a stream, so the search finds it
// before reaching the first zero.
const std::string kDocument = "%PDF-1.3\n1 0 obj\n<<\n/Producer (x)\n/Keywords (" + keywords_placeholder() +
                              ")\n>>\nendobj\nstream\n" + std::string(1, '\0') + "binary\nendstream\n%%EOF\n";

TEST(ValidationKey, StampedFileVerifies) {
    std::vector<uint8_t> pdf = bytes(kDocument);
    const uint32_t c1 = crc32(pdf.data(), pdf.size());
    ASSERT_TRUE(stamp_validation_key(pdf));
    EXPECT_EQ(pdf.size(), kDocument.size());
    const std::string stamped(pdf.begin(), pdf.end());
    EXPECT_EQ(stamped.find("/Keywords"), std::string::npos);
    char c1_hex[9];
    // %.8x writes the CRC of the bytes before stamping as eight lowercase hex digits, padded with
    // zeros.
    std::snprintf(c1_hex, sizeof c1_hex, "%.8x", c1);
    EXPECT_NE(stamped.find(std::string("/Validkey (") + c1_hex), std::string::npos);
    EXPECT_EQ(verify_validation_key(pdf), TValidation::Valid);
}

TEST(ValidationKey, AnyChangedByteShows) {
    std::vector<uint8_t> pdf = bytes(kDocument);
    ASSERT_TRUE(stamp_validation_key(pdf));
    // Copies of the stamped file have their first, middle and last bytes flipped, one at a time.
    for (std::size_t at : {std::size_t{0}, pdf.size() / 2, pdf.size() - 1}) {
        std::vector<uint8_t> changed = pdf;
        changed[at] ^= 0x01;
        EXPECT_NE(verify_validation_key(changed), TValidation::Valid) << at;
    }
}

TEST(ValidationKey, FileWithoutKeywordsIsLeftAlone) {
    std::vector<uint8_t> pdf = bytes("%PDF-1.3\n<< /Title (x) >>\n");
    const std::vector<uint8_t> before = pdf;
    EXPECT_FALSE(stamp_validation_key(pdf));
    EXPECT_EQ(pdf, before);
    EXPECT_EQ(verify_validation_key(pdf), TValidation::Unsigned);
    // Keywords behind the first zero byte are not the document's: the search stops there.
    std::vector<uint8_t> hidden = bytes(std::string("%PDF\n") + '\0' + "/Keywords (0123456789abcdef)");
    EXPECT_FALSE(stamp_validation_key(hidden));
}

} // namespace
} // namespace qm
