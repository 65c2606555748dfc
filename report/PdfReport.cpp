/*
 * Builds a PDF report with libharu and turns it into bytes. The constructor creates the document
 * and embeds three TrueType faces, each passed to libharu through a file held in memory. Every
 * drawing helper acts on the last page that AddPage appended, so a page must be added before
 * anything is drawn or measured. Coordinates arrive as millimetres from the page's top-left
 * corner, and X and Y turn them into PDF points. SaveToBuffer writes the finished document through
 * a file in memory and falls back to libharu's own stream if that fails.
 */
#include "report/PdfReport.h"

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace qm {
namespace {

// The single-byte encoding every face is fetched in; it matches the Windows-1251 bytes of
// TPdfText.
constexpr char kEncoding[] = "CP1251";

// libharu 2.3.0 loads a face only from a file. A memory-backed file holds the bytes; libharu opens its own
// handle on it (and reads the face again when saving), so ours may be closed at once.
class TMemoryFile {
public:
    // If memfd_create fails, fd_ is negative, the write loop never runs and ok() stays false.
    explicit TMemoryFile(std::span<const uint8_t> bytes)
        : fd_(::memfd_create("quellmark-face", MFD_CLOEXEC)) {
        std::size_t written = 0;
        // Keeps writing after short writes until every byte is out; a zero or failed write ends
        // the loop early.
        while (fd_ >= 0 && written < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
            if (n <= 0)
                break;
            written += std::size_t(n);
        }
        ok_ = fd_ >= 0 && written == bytes.size();
    }
    ~TMemoryFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }
    // The /proc path lets libharu open the memory file by name, because it takes only a file path.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
    bool ok_ = false;
};

} // namespace

// The document must exist before LoadFace runs, since each face is loaded into doc.
TpdfReport::TpdfReport(int mode_, std::span<const uint8_t> regular, std::span<const uint8_t> bold,
                       std::span<const uint8_t> italic)
    : mode(mode_) {
    doc = HPDF_New(nullptr, nullptr);
    HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
    fontRegular = LoadFace(regular);
    fontBold = LoadFace(bold);
    fontItalic = LoadFace(italic);
}

TpdfReport::~TpdfReport() {
    HPDF_Free(doc);
}

// Returns the face's name in the document, or nullptr when the bytes could not be staged or
// loaded.
const char* TpdfReport::LoadFace(std::span<const uint8_t> face) {
    TMemoryFile file(face);
    if (!file.ok())
        return nullptr;
    const char* name = HPDF_LoadTTFontFromFile(doc, file.path().c_str(), HPDF_TRUE);
    // Clears any error a failed load leaves, so it does not carry over into later calls on the
    // document.
    HPDF_ResetError(doc);
    return name;
}

HPDF_Page TpdfReport::AddPage() {
    pages.push_back(HPDF_AddPage(doc));
    return pages.back();
}

double TpdfReport::PageWidth() const {
    return HPDF_Page_GetWidth(CurrentPage()) / kPointsPerMm;
}
double TpdfReport::PageHeight() const {
    return HPDF_Page_GetHeight(CurrentPage()) / kPointsPerMm;
}

// PDF's origin is the bottom-left corner, so the distance from the top is subtracted from the page
// height. Example: on a 842-point page, 10 mm gives 842 − 28.35 = 813.65.
float TpdfReport::Y(double mm) const {
    return float(HPDF_Page_GetHeight(CurrentPage()) - mm * kPointsPerMm);
}

HPDF_Font TpdfReport::Font(const char* name) const {
    // A null name yields no font without asking libharu; a failed lookup's error is cleared below.
    HPDF_Font font = name != nullptr ? HPDF_GetFont(doc, name, kEncoding) : nullptr;
    HPDF_ResetError(doc);
    return font;
}

void TpdfReport::SetFont(const char* name, float size) {
    HPDF_Page_SetFontAndSize(CurrentPage(), Font(name), size);
}

float TpdfReport::FrameWidth() const {
    HPDF_Page page = CurrentPage();
    HPDF_Font font = HPDF_Page_GetCurrentFont(page);
    if (font == nullptr)
        return 0.0f;
    // Descent is negative and in thousandths of an em. Example: size 12 and descent −210 give
    // 12·−210/1000 = −2.52, so the width is 2.52/3 = 0.84 pt.
    return -(HPDF_Page_GetCurrentFontSize(page) * float(HPDF_Font_GetDescent(font)) / 1000.0f) / 3.0f;
}

double TpdfReport::TextWidth(const TPdfText& text) const {
    return HPDF_Page_TextWidth(CurrentPage(), text.c_str()) / kPointsPerMm;
}

void TpdfReport::DrawLine(double x1, double y1, double x2, double y2, float width) {
    HPDF_Page page = CurrentPage();
    HPDF_Page_SetLineWidth(page, width);
    HPDF_Page_MoveTo(page, X(x1), Y(y1));
    HPDF_Page_LineTo(page, X(x2), Y(y2));
    HPDF_Page_Stroke(page);
}

void TpdfReport::DrawText(int align, double x, double y, const TPdfText& text) {
    const double w = TextWidth(text);
    // x is the anchor point; y is the baseline. Example: a 40 mm wide text centred at x = 100
    // starts at 80.
    if (align == txCenter)
        x -= w / 2;
    else if (align == txRight)
        x -= w;
    HPDF_Page page = CurrentPage();
    HPDF_Page_BeginText(page);
    HPDF_Page_MoveTextPos(page, X(x), Y(y));
    HPDF_Page_ShowText(page, text.c_str());
    HPDF_Page_EndText(page);
}

double TpdfReport::DrawLines(int align, const TPdfTexts& lines, double y, double x, double spacing) {
    if (lines.empty())
        return y;
    // A nonzero spacing is the total height shared by the lines: 30 mm over 3 lines steps 10 mm.
    // Zero uses the page's text leading.
    const double step = spacing == 0 ? HPDF_Page_GetTextLeading(CurrentPage()) / kPointsPerMm
                                     : spacing / double(lines.size());
    for (const TPdfText& line : lines) {
        // y advances before each line, so the first baseline is one step below y, and the last
        // baseline is returned.
        y += step;
        DrawText(align, x, y, line);
    }
    return y;
}

double TpdfReport::DrawPairs(const char* font, float title_size, double spacing, const TPdfTexts& items,
                             double y, double x) {
    HPDF_Page page = CurrentPage();
    // Rows are rounded up: 5 items make 3 rows, the first item being a title.
    const std::size_t rows = (items.size() + 1) / 2;
    if (rows == 0)
        return y;
    const double step = spacing == 0 ? HPDF_Page_GetTextLeading(page) / kPointsPerMm : spacing / double(rows);
    std::size_t i = 0;
    // With an odd count, the first item is a centred title in the given font at title_size.
    if (items.size() % 2 == 1) {
        y += step;
        HPDF_Page_GSave(page);
        SetFont(font, title_size);
        DrawText(txCenter, x, y, items[0]);
        HPDF_Page_GRestore(page);
        i = 1;
    }
    for (; i + 1 < items.size(); i += 2) {
        y += step;
        HPDF_Page_GSave(page);
        // Each key is set right-aligned to end at x, in the given font at the current size.
        // GRestore brings back the previous font for the value that starts at x.
        SetFont(font, HPDF_Page_GetCurrentFontSize(page));
        DrawText(txRight, x, y, items[i]);
        HPDF_Page_GRestore(page);
        DrawText(txLeft, x, y, items[i + 1]);
    }
    return y;
}

namespace {

// libharu's TextRect stops at a word wider than its box and drops everything after it. Such words are cut
// into pieces that fit, so the whole text shows as far as the box's height allows. The text is single-byte
// (Windows-1251), so a byte is a character.
std::string break_long_words(HPDF_Page page, const std::string& text, float width) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // If no separator is left, find_first_of returns npos, which min turns into the text's
        // end.
        const std::size_t end = std::min(text.find_first_of(" \n", pos), text.size());
        const std::string word = text.substr(pos, end - pos);
        if (HPDF_Page_TextWidth(page, word.c_str()) <= width) {
            out += word;
        } else {
            std::string piece;
            for (char c : word) {
                // A non-empty check lets a single character wider than the box go through alone,
                // so the loop always moves on. The pieces are joined with spaces so TextRect can
                // wrap between them.
                if (!piece.empty() && HPDF_Page_TextWidth(page, (piece + c).c_str()) > width) {
                    out += piece;
                    out += ' ';
                    piece.clear();
                }
                piece += c;
            }
            out += piece;
        }
        // The separator that ended the word is kept as it was; pos then moves past it.
        if (end < text.size())
            out += text[end];
        pos = end + 1;
    }
    return out;
}

} // namespace

void TpdfReport::DrawCell(int style, double x, double y, double width, double height, const TPdfText& text) {
    HPDF_Page page = CurrentPage();
    HPDF_Page_GSave(page);
    // Text is black on white and gray cells and white on black cells; other styles keep the
    // current fill.
    if (style == csWhite || style == csGray)
        HPDF_Page_SetGrayFill(page, 0);
    else if (style == csBlack)
        HPDF_Page_SetGrayFill(page, 1);
    HPDF_Page_BeginText(page);
    // A little room to spare: TextRect's own measure adds the spacing between characters.
    const std::string fitted = break_long_words(page, text, float(width * kPointsPerMm) * 0.98f);
    HPDF_Page_TextRect(page, X(x), Y(y), X(x + width), Y(y + height), fitted.c_str(),
                       style == csGood ? HPDF_TALIGN_LEFT : HPDF_TALIGN_CENTER, nullptr);
    // Text that does not fit leaves a sticky error that would keep the page in text mode.
    HPDF_ResetError(doc);
    HPDF_Page_EndText(page);
    // Only csGood cells are left-aligned and drawn without a frame.
    if (style != csGood) {
        HPDF_Page_SetLineWidth(page, FrameWidth());
        HPDF_Page_Rectangle(page, X(x), Y(y + height), float(width * kPointsPerMm),
                            float(height * kPointsPerMm));
        HPDF_Page_Stroke(page);
    }
    HPDF_Page_GRestore(page);
}

void TpdfReport::DrawBadge(int style, double x, double y, double pad, const TPdfText& text) {
    HPDF_Page page = CurrentPage();
    HPDF_Page_GSave(page);
    switch (style) {
    case csGood:
        HPDF_Page_SetRGBFill(page, 0.749f, 1.0f, 0.749f);
        break;
    case csBad:
        HPDF_Page_SetRGBFill(page, 1.0f, 0.749f, 0.749f);
        break;
    case csWhite:
        HPDF_Page_SetGrayFill(page, 1.0f);
        break;
    case csGray:
        HPDF_Page_SetGrayFill(page, 0.749f);
        break;
    case csBlack:
        HPDF_Page_SetGrayFill(page, 0.0f);
        break;
    default:
        break;
    }
    HPDF_Page_SetLineWidth(page, FrameWidth());
    HPDF_Font font = HPDF_Page_GetCurrentFont(page);
    // The box is the text's width and the font's cap height, plus pad on each side. Example: at 10
    // pt (3.53 mm) with cap height 700 and pad 1, the box is 3.53·0.7 + 2 = 4.47 mm high.
    const double size_mm = HPDF_Page_GetCurrentFontSize(page) / kPointsPerMm;
    const double cap = font != nullptr ? HPDF_Font_GetCapHeight(font) : 0;
    const float width = HPDF_Page_TextWidth(page, text.c_str()) + float(2 * pad * kPointsPerMm);
    const float height = float((2 * pad + size_mm * cap / 1000.0) * kPointsPerMm);
    // y is the baseline, so the box's lower edge is pad below it and the box rises from there.
    HPDF_Page_Rectangle(page, X(x - pad), Y(y + pad), width, height);
    HPDF_Page_FillStroke(page);
    // Each style's text colour is chosen to contrast with its fill; csPlain keeps the fill colour
    // already in force for both the box and the text.
    if (style == csBlack)
        HPDF_Page_SetGrayFill(page, 1.0f);
    else if (style != csPlain)
        HPDF_Page_SetGrayFill(page, 0.0f);
    DrawText(txLeft, x, y, text);
    HPDF_Page_GRestore(page);
}

std::vector<uint8_t> TpdfReport::SaveToBuffer() {
    std::vector<uint8_t> buffer;
    // libharu's memory stream moves every byte it writes and reads one at a time, which for a report of
    // some hundred pages costs nearly as much as compressing them. Through a file in memory the library
    // writes with stdio and the bytes come back in one read; they are the same bytes.
    const int fd = ::memfd_create("quellmark-report", MFD_CLOEXEC);
    if (fd >= 0) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        bool read_back = false;
        if (HPDF_SaveToFile(doc, path.c_str()) == HPDF_OK) {
            // libharu writes through its own handle, so seeking to the end of ours gives the
            // file's size.
            const off_t size = ::lseek(fd, 0, SEEK_END);
            buffer.resize(size > 0 ? std::size_t(size) : 0);
            std::size_t done = 0;
            while (done < buffer.size()) {
                // pread reads at explicit offsets and retries after short reads; a zero or failed
                // read stops the loop, and read_back then stays false.
                const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, off_t(done));
                if (n <= 0)
                    break;
                done += std::size_t(n);
            }
            read_back = size > 0 && done == buffer.size();
        }
        ::close(fd);
        if (read_back)
            return buffer;
        // On any failure the partial bytes are dropped and the save error is cleared, so the
        // stream path can still run.
        buffer.clear();
        HPDF_ResetError(doc);
    }
    if (HPDF_SaveToStream(doc) != HPDF_OK)
        return buffer;
    HPDF_UINT32 size = HPDF_GetStreamSize(doc);
    // The stream is rewound before reading; ReadFromStream updates size to the bytes it read, and
    // the buffer is trimmed to match.
    HPDF_ResetStream(doc);
    buffer.resize(size);
    HPDF_ReadFromStream(doc, buffer.data(), &size);
    buffer.resize(size);
    return buffer;
}

} // namespace qm
