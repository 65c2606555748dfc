/*
 * Checks that safe_file_name turns a logger's text into a single file name. Path separators, NUL
 * characters, blanks and characters reserved on Windows become underscores, a leading dot is
 * replaced so that neither . nor .. can result, and empty text becomes one underscore.
 */
#include "text/FileNames.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(FileNames, ALoggersTextNeverLeavesTheFolderOrEndsTheName) {
    // fromLatin1 with an explicit length of 9 keeps the four embedded NUL characters, where a C
    // string would end.
    const struct {
        QString text;
        QString name;
    } cases[] = {
        {QStringLiteral("160042-03"), QStringLiteral("160042-03")},
        {QString::fromLatin1("00\0\0\0\0-01", 9), QStringLiteral("00____-01")},
        {QStringLiteral("16../x-01"), QStringLiteral("16.._x-01")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("_._.._etc_passwd")},
        {QStringLiteral(".."), QStringLiteral("_.")},
        {QStringLiteral("a\\b:c*d?e\"f<g>h|i"), QStringLiteral("a_b_c_d_e_f_g_h_i")},
        {QStringLiteral("Склад 4"), QStringLiteral("Склад_4")},
        {QString(), QStringLiteral("_")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_file_name(c.text), c.name) << c.text.toStdString();
}

} // namespace
} // namespace qm
