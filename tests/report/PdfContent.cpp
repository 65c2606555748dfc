/*
 * Reads back what PDF pages draw, for tests. parse_content walks an uncompressed content stream
 * line by line, tracking the text position, leading, fill colour and pen, and collects the strings
 * shown, the rectangles, the moves and the line segments. first_page_content takes the first
 * stream of a libharu document saved to memory. pdf_pages runs qpdf in QDF mode to get each page's
 * stream uncompressed, then parses each one. pdf_text runs pdftotext, and both tools work on files
 * in a temporary directory that lasts only for the call.
 */
#include "PdfContent.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace qm::test {

namespace {

// A literal string's bytes: "(...)" with its escapes, or "<hex>".
QByteArray string_operand(QByteArray text) {
    // Hex form, e.g. "<4869>" gives "Hi".
    if (text.startsWith('<') && text.endsWith('>'))
        return QByteArray::fromHex(text.mid(1, text.size() - 2));
    // An operand that is not a string is returned as it stands.
    if (!text.startsWith('(') || !text.endsWith(')'))
        return text;
    text = text.mid(1, text.size() - 2);
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end is kept as an ordinary byte.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // Octal escape of up to three digits, e.g. "\101" gives 65; the loop stops one past the
        // last digit, so i steps back for the for's increment to land on the next character.
        if (next >= '0' && next <= '7') {
            int value = 0;
            int digits = 0;
            while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
                value = value * 8 + (text[i] - '0');
                ++i;
                ++digits;
            }
            --i;
            out += char(value);
        } else {
            // Any other escaped character, such as "(" or a backslash, stands for itself.
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
        }
    }
    return out;
}

} // namespace

TPageContent parse_content(const QByteArray& stream) {
    TPageContent page;
    page.raw = stream;
    // Operands then the operator, one per line as libharu writes them.
    double tx = 0, ty = 0, leading = 0;
    std::pair<double, double> pen;
    std::array<double, 3> fill = {0, 0, 0};
    std::size_t path_rects = 0; // where the rectangles of the path under construction begin
    for (const QByteArray& line : stream.split('\n')) {
        const QByteArray l = line.trimmed();
        const QList<QByteArray> parts = l.split(' ');
        // Each operator is matched together with its operand count, so lines of any other shape
        // are skipped.
        if (l.endsWith(" TL") && parts.size() == 2) {
            leading = parts[0].toDouble();
        } else if (l.endsWith(" Td") && parts.size() == 3) {
            // Td offsets accumulate from the origin set by the last BT or Tm: two "0 -12 Td" put
            // the text at y -24.
            tx += parts[0].toDouble();
            ty += parts[1].toDouble();
        } else if (l.endsWith(" Tm") && parts.size() == 7) {
            // Only the translation of Tm, its fifth and sixth operands, is kept; scale and
            // rotation are dropped.
            tx = parts[4].toDouble();
            ty = parts[5].toDouble();
        } else if (l == "BT") {
            tx = ty = 0;
        } else if (l.endsWith(" Tj")) {
            page.texts.push_back({tx, ty, string_operand(l.left(l.size() - 3).trimmed())});
        } else if (l.endsWith(" '")) {
            // The quote operator moves down one leading first: after "14 TL" it lowers y by 14 at
            // the same x.
            ty -= leading;
            page.texts.push_back({tx, ty, string_operand(l.left(l.size() - 2).trimmed())});
        } else if (l == "S" || l == "s" || l == "B" || l == "b" || l == "f" || l == "n") {
            // A painting operator ends the path; the rectangles made since the last one count as
            // stroked unless it only fills ("f") or paints nothing ("n").
            for (std::size_t i = path_rects; i < page.rects.size(); ++i)
                page.rects[i].stroked = l != "f" && l != "n";
            path_rects = page.rects.size();
        } else if (l.endsWith(" rg") && parts.size() == 4) {
            fill = {parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble()};
        } else if (l.endsWith(" re") && parts.size() == 5) {
            // The rectangle takes the fill colour in force when "re" is read, not when the path is
            // painted.
            page.rects.push_back(
                {parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble(), fill});
        } else if (l.endsWith(" m") && parts.size() == 3) {
            page.moves.emplace_back(parts[0].toDouble(), parts[1].toDouble());
            // The pen follows m and l, so each l segment starts at the previous point.
            pen = page.moves.back();
        } else if (l.endsWith(" l") && parts.size() == 3) {
            const std::pair<double, double> to(parts[0].toDouble(), parts[1].toDouble());
            page.lines.push_back({pen.first, pen.second, to.first, to.second});
            pen = to;
        }
    }
    return page;
}

namespace {

QByteArray run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // Waits up to a minute; the result is whatever reached stdout, empty if the tool is absent or
    // fails.
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
}

} // namespace

TPageContent first_page_content(HPDF_Doc doc) {
    // Saving to the document's memory stream and then rewinding it lets the whole file be read
    // back as bytes.
    HPDF_SaveToStream(doc);
    HPDF_UINT32 size = HPDF_GetStreamSize(doc);
    HPDF_ResetStream(doc);
    QByteArray bytes(qsizetype(size), '\0');
    HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    // The +8 skips the "stream\r\n" marker; the content runs up to the next "endstream".
    const qsizetype begin = bytes.indexOf("stream\r\n") + 8;
    return parse_content(bytes.mid(begin, bytes.indexOf("endstream", begin) - begin));
}

std::vector<TPageContent> pdf_pages(const QByteArray& pdf) {
    QTemporaryDir dir;
    QFile in(dir.filePath("in.pdf"));
    in.open(QIODevice::WriteOnly);
    in.write(pdf);
    in.close();
    run("qpdf", {"--qdf", "--object-streams=disable", in.fileName(), dir.filePath("out.pdf")});
    QFile out(dir.filePath("out.pdf"));
    out.open(QIODevice::ReadOnly);
    const QByteArray qdf = out.readAll();
    // qpdf labels each page's contents; the stream follows its object header.
    std::vector<TPageContent> pages;
    static const QRegularExpression marker("%% Contents for page (\\d+)");
    QRegularExpressionMatchIterator it = marker.globalMatch(QString::fromLatin1(qdf));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // The match offset comes from a Latin-1 string, one character per byte, so it serves as a
        // byte offset into qdf; +7 skips "stream\n".
        const qsizetype begin = qdf.indexOf("stream\n", m.capturedEnd()) + 7;
        const qsizetype end = qdf.indexOf("endstream", begin);
        pages.push_back(parse_content(qdf.mid(begin, end - begin)));
    }
    return pages;
}

QString pdf_text(const QByteArray& pdf) {
    QTemporaryDir dir;
    QFile in(dir.filePath("in.pdf"));
    in.open(QIODevice::WriteOnly);
    in.write(pdf);
    in.close();
    // The "-" argument sends the text to stdout, which run returns.
    return QString::fromUtf8(run("pdftotext", {"-layout", "-enc", "UTF-8", in.fileName(), "-"}));
}

} // namespace qm::test
