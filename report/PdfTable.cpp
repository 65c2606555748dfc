#include "report/PdfTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr char kEncoding[] = "CP1251";

struct pdf_cell {
    std::string label;
    std::string content;
    bool has_label = false;
    bool has_content = false;
    unsigned colspan = 1;
    unsigned rowspan = 1;
    float x = 0, y = 0, width = 0, height = 0;
    bool has_style = false;
    std::string font;
    float size = 0;
    float color[3] = {};
    float background[3] = {};
    int owner = -1; // the cell whose span covers this one
};

// Per thread, like errno: a station builds several reports at once.
thread_local bool g_anchor_top_left = false;
thread_local float g_last_auto_height = 0.0f;
thread_local pdf_table_error g_last_error{0, -1, -1};

int fail(int code, int row = -1, int col = -1) {
    g_last_error = {code, row, col};
    return -1;
}

int succeed() {
    g_last_error = {0, -1, -1};
    return 0;
}

const pdf_table_theme kDefaultTheme = {
    {"Courier", 10, {0.2f, 0.2f, 0.2f}, {1, 1, 1}, 0},
    {"Times-Italic", 9, {0.4f, 0.4f, 0.4f}, {1, 1, 1}, 0},
    {"Helvetica-Bold", 10, {0.2f, 0, 0}, {0.9f, 0.9f, 0.97f}, 1},
    {"Helvetica-Bold", 11, {0.2f, 0, 0}, {0.9f, 0.9f, 0.9f}, 0},
    {0.7f, {0.5f, 0.5f, 0.5f}},
    {1.0f, {0.2f, 0.2f, 0.2f}},
    true,
    true,
    false,
};

} // namespace

struct pdf_table {
    unsigned rows = 0;
    unsigned cols = 0;
    std::string title;
    bool has_title = false;
    std::vector<pdf_cell> cells;
    std::vector<float> col_widths;
    pdf_text_style content_style{}, label_style{}, header_style{}, title_style{};
    std::string content_font, label_font, header_font, title_font;
    pdf_border_style inner_border{}, outer_border{};
    bool use_labels = true;
    bool use_label_grid = true;
    bool use_header_row = false;

    pdf_cell& at(unsigned row, unsigned col) { return cells[std::size_t(row) * cols + col]; }
    const pdf_cell& at(unsigned row, unsigned col) const { return cells[std::size_t(row) * cols + col]; }
    bool inside(unsigned row, unsigned col) const { return row < rows && col < cols; }
};

void pdf_table_anchor_top_left(bool on) {
    g_anchor_top_left = on;
}

pdf_table_theme* pdf_table_default_theme() {
    return new (std::nothrow) pdf_table_theme(kDefaultTheme);
}

void pdf_table_free_theme(pdf_table_theme* theme) {
    delete theme;
}

pdf_table* pdf_table_create(unsigned rows, unsigned cols, const char* title) {
    pdf_table* table = new (std::nothrow) pdf_table;
    if (table == nullptr) {
        fail(PDF_TABLE_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    try {
        table->cells.resize(std::size_t(rows) * cols);
        table->col_widths.assign(cols, 0.0f);
    } catch (const std::bad_alloc&) {
        delete table;
        fail(PDF_TABLE_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    table->rows = rows;
    table->cols = cols;
    if (title != nullptr) {
        table->title = title;
        table->has_title = true;
    }
    // The table keeps copies of the theme's settings, font names included.
    const pdf_table_theme& theme = kDefaultTheme;
    table->content_style = theme.content_style;
    table->label_style = theme.label_style;
    table->header_style = theme.header_style;
    table->title_style = theme.title_style;
    table->inner_border = theme.inner_border;
    table->outer_border = theme.outer_border;
    table->use_labels = theme.use_labels;
    table->use_label_grid = theme.use_label_grid;
    table->use_header_row = theme.use_header_row;
    succeed();
    return table;
}

void pdf_table_destroy(pdf_table* table) {
    delete table;
}

int pdf_table_use_labels(pdf_table* table, bool on) {
    if (table == nullptr)
        return fail(PDF_TABLE_ERR_NULL_HANDLE);
    table->use_labels = on;
    table->use_label_grid = on;
    return succeed();
}

int pdf_table_use_label_grid(pdf_table* table, bool on) {
    if (table == nullptr)
        return fail(PDF_TABLE_ERR_NULL_HANDLE);
    table->use_label_grid = on;
    return succeed();
}

int pdf_table_set_col_width(pdf_table* table, unsigned col, float percent) {
    if (table == nullptr)
        return fail(PDF_TABLE_ERR_NULL_HANDLE);
    if (col >= table->cols)
        return fail(PDF_TABLE_ERR_CELL_OUTSIDE, -1, int(col));
    if (!(percent >= 0.0f && percent <= 100.0f))
        return fail(PDF_TABLE_ERR_WIDTH_OVER_100, -1, int(col));
    table->col_widths[col] = percent;
    return succeed();
}

int pdf_table_set_cell(pdf_table* table, unsigned row, unsigned col, const char* label, const char* content) {
    if (table == nullptr)
        return fail(PDF_TABLE_ERR_NULL_HANDLE);
    if (!table->inside(row, col))
        return fail(PDF_TABLE_ERR_CELL_OUTSIDE, int(row), int(col));
    pdf_cell& cell = table->at(row, col);
    if (cell.owner >= 0)
        return fail(PDF_TABLE_ERR_SPANNED, int(row), int(col));
    cell.has_label = label != nullptr;
    cell.label = label != nullptr ? label : "";
    cell.has_content = content != nullptr;
    cell.content = content != nullptr ? content : "";
    // Undo a span this cell had: its covered cells are free again.
    if (cell.rowspan != 1 || cell.colspan != 1) {
        for (unsigned r = row; r < row + cell.rowspan; ++r)
            for (unsigned c = col; c < col + cell.colspan; ++c)
                if (r != row || c != col)
                    table->at(r, c).owner = -1;
    }
    cell.rowspan = cell.colspan = 1;
    return succeed();
}

int pdf_table_set_span(pdf_table* table, unsigned row, unsigned col, unsigned rowspan, unsigned colspan) {
    if (table == nullptr)
        return fail(PDF_TABLE_ERR_NULL_HANDLE);
    if (!table->inside(row, col))
        return fail(PDF_TABLE_ERR_CELL_OUTSIDE, int(row), int(col));
    if (rowspan == 0 || colspan == 0 || row + rowspan > table->rows || col + colspan > table->cols)
        return fail(PDF_TABLE_ERR_SPAN_OUTSIDE, int(row), int(col));
    pdf_cell& cell = table->at(row, col);
    if (cell.owner >= 0)
        return fail(PDF_TABLE_ERR_SPANNED, int(row), int(col));
    const int owner = int(row * table->cols + col);
    for (unsigned r = row; r < row + cell.rowspan; ++r)
        for (unsigned c = col; c < col + cell.colspan; ++c)
            if ((r != row || c != col) && table->at(r, c).owner == owner)
                table->at(r, c).owner = -1;
    cell.rowspan = rowspan;
    cell.colspan = colspan;
    for (unsigned r = row; r < row + rowspan; ++r)
        for (unsigned c = col; c < col + colspan; ++c)
            if (r != row || c != col)
                table->at(r, c).owner = owner;
    return succeed();
}

int pdf_table_set_cell_style(pdf_table* table, unsigned row, unsigned col, const char* font, float size,
                             const float color[3], const float background[3]) {
    if (table == nullptr)
        return fail(PDF_TABLE_ERR_NULL_HANDLE);
    if (!table->inside(row, col))
        return fail(PDF_TABLE_ERR_CELL_OUTSIDE, int(row), int(col));
    pdf_cell& cell = table->at(row, col);
    cell.has_style = true;
    cell.font = font != nullptr ? font : "";
    cell.size = size;
    std::memcpy(cell.color, color, sizeof cell.color);
    std::memcpy(cell.background, background, sizeof cell.background);
    return succeed();
}

int pdf_table_set_inner_grid(pdf_table* table, float width, const float color[3]) {
    if (table == nullptr)
        return fail(PDF_TABLE_ERR_NULL_HANDLE);
    table->inner_border.width = width;
    std::memcpy(table->inner_border.color, color, sizeof table->inner_border.color);
    return succeed();
}

int pdf_table_set_outer_grid(pdf_table* table, float width, const float color[3]) {
    if (table == nullptr)
        return fail(PDF_TABLE_ERR_NULL_HANDLE);
    table->outer_border.width = width;
    std::memcpy(table->outer_border.color, color, sizeof table->outer_border.color);
    return succeed();
}

namespace {

// Column widths in percent: the unset ones share what the set ones leave.
int resolve_widths(const pdf_table& table, std::vector<float>& widths) {
    float set = 0.0f;
    unsigned unset = 0;
    for (float w : table.col_widths) {
        if (w > 0)
            set += w;
        else
            ++unset;
    }
    if (set > 100.0f)
        return PDF_TABLE_ERR_WIDTH_OVER_100;
    const float share = unset > 0 ? (100.0f - set) / float(unset) : 100.0f / float(table.cols);
    if (share < 2.0f)
        return PDF_TABLE_ERR_WIDTH_TOO_SMALL;
    widths = table.col_widths;
    for (float& w : widths)
        if (w <= 0)
            w = share;
    return 0;
}

void layout_cells(pdf_table& table, const std::vector<float>& percents, float width, float height) {
    const float row_height = height / float(table.rows);
    std::vector<float> col_x(table.cols + 1, 0.0f);
    for (unsigned c = 0; c < table.cols; ++c)
        col_x[c + 1] = col_x[c] + percents[c] * 0.01f * width;
    for (unsigned r = 0; r < table.rows; ++r) {
        for (unsigned c = 0; c < table.cols; ++c) {
            pdf_cell& cell = table.at(r, c);
            const unsigned lowest = r + cell.rowspan - 1;
            cell.x = col_x[c];
            cell.y = float(table.rows - 1 - lowest) * row_height;
            cell.width = col_x[c + cell.colspan] - col_x[c];
            cell.height = float(cell.rowspan) * row_height;
        }
    }
}

// Positions the grid and the texts are drawn at: whole sixteenths of a point from a corner that is itself on
// them, so that a line lies less than a fortieth of a millimetre from where it falls. Such values are exact
// in binary, so the relative moves between the texts of like rows come out as the same few numbers on every
// row and every page, and the page's stream packs them (and the grid's coordinates, four decimals at most)
// into far fewer bytes.
constexpr float kGridSteps = 16;

float on_grid(float v) {
    // Halves away from zero, as std::round, but without a call into the maths library for every text.
    const float steps = v * kGridSteps;
    return float(int32_t(steps + (steps < 0 ? -0.5f : 0.5f))) / kGridSteps;
}

// The text state of the page while a table is drawn: a setting that is already in force is not written
// again, which keeps a page of a hundred rows from repeating the same font a thousand times.
// Glyph widths in thousandths of an em, per byte of the encoding, as libharu sums them when it measures a
// text. Kept per thread across documents by face name: the faces are the program's own, so a name always
// means the same glyphs.
class TGlyphWidths {
public:
    explicit TGlyphWidths(HPDF_Font font)
        : font_(font) {
        widths_.fill(-1);
    }
    // The width of a text in points at a size, exactly as HPDF_Page_TextWidth gives it without character
    // or word spacing.
    float text_width(const std::string& text, float size) {
        HPDF_UINT sum = 0;
        for (unsigned char c : text) {
            if (widths_[c] < 0) {
                const char one[2] = {char(c), 0};
                widths_[c] =
                    int32_t(HPDF_Font_TextWidth(font_, reinterpret_cast<const HPDF_BYTE*>(one), 1).width);
            }
            sum += HPDF_UINT(widths_[c]);
        }
        return float(sum) * size / 1000;
    }
    void rebind(HPDF_Font font) { font_ = font; }

private:
    HPDF_Font font_;
    std::array<int32_t, 256> widths_;
};

TGlyphWidths* glyph_widths(HPDF_Font font) {
    thread_local std::map<std::string, TGlyphWidths> faces;
    const std::string key = std::string(HPDF_Font_GetFontName(font)) + '/' + HPDF_Font_GetEncodingName(font);
    auto it = faces.try_emplace(key, font).first;
    it->second.rebind(font); // the font object of the document in hand measures what is not known yet
    return &it->second;
}

class TFontState {
public:
    void apply(HPDF_Doc doc, HPDF_Page page, const char* name, float size, const float color[3]) {
        if (name_ != name || size_ != size) {
            HPDF_Font font = HPDF_GetFont(doc, name, kEncoding);
            HPDF_ResetError(doc);
            if (font != nullptr)
                HPDF_Page_SetFontAndSize(page, font, size);
            widths_ = font != nullptr ? glyph_widths(font) : nullptr;
            ascent_ = font != nullptr ? HPDF_Font_GetBBox(font).top / 1000 * size : 0;
            name_ = name;
            size_ = size;
        }
        if (std::memcmp(color_, color, sizeof color_) != 0 || first_) {
            HPDF_Page_SetRGBFill(page, color[0], color[1], color[2]);
            std::memcpy(color_, color, sizeof color_);
        }
        if (first_)
            HPDF_Page_SetTextRenderingMode(page, HPDF_FILL);
        first_ = false;
    }

    // The width of a text in the font in force, as HPDF_Page_TextWidth measures it.
    float text_width(HPDF_Page page, const std::string& text) const {
        const bool spaced = HPDF_Page_GetCharSpace(page) != 0 || HPDF_Page_GetWordSpace(page) != 0;
        return widths_ != nullptr && !spaced ? widths_->text_width(text, size_)
                                             : HPDF_Page_TextWidth(page, text.c_str());
    }

    // How far below a box's top edge TextRect puts the first baseline.
    float ascent() const { return ascent_; }

private:
    std::string name_;
    float size_ = 0;
    float ascent_ = 0;
    float color_[3] = {};
    bool first_ = true;
    TGlyphWidths* widths_ = nullptr;
};

// Where TextRect would put a one-line text: centred, its baseline the font's ascent below the top.
void draw_cell_text(HPDF_Doc doc, HPDF_Page page, const TFontState& font_state, const pdf_cell& cell, float x,
                    float y) {
    const float left = x + on_grid(cell.x), bottom = y + on_grid(cell.y),
                top = y + on_grid(cell.y + cell.height);
    const char* text = cell.content.c_str();
    const float width = font_state.text_width(page, cell.content);
    const bool one_line = cell.content.find_first_of("\r\n") == std::string::npos && width <= cell.width;
    if (!one_line) {
        // Wrapping is TextRect's business; what does not fit leaves a sticky error that would keep the
        // page in text mode.
        HPDF_Page_TextRect(page, left, top, left + cell.width, bottom, text, HPDF_TALIGN_CENTER, nullptr);
        HPDF_ResetError(doc);
        return;
    }
    // The cell's edges and the text's place in it each on the grid: like cells of every row give the same
    // relative moves.
    HPDF_Page_TextOut(page, left + on_grid((cell.width - width) / 2), top - on_grid(font_state.ascent()),
                      text);
}

// The frames of all cells as long lines, each edge once and each run of touching edges as one line (two
// whole-width boundaries as one rectangle), stroked as one path. A boundary between two rows (or columns)
// runs wherever no spanning cell covers it. Square caps fill the corners as the cells' own rectangles'
// joins did.
void stroke_grid(HPDF_Page page, const pdf_table& table, float x, float y) {
    const auto owner_of = [&](unsigned r, unsigned c) {
        const std::size_t index = std::size_t(r) * table.cols + c;
        return table.cells[index].owner >= 0 ? std::size_t(table.cells[index].owner) : index;
    };
    if (table.cells.empty())
        return;
    // The top-left cell is never covered by another: its height gives the rows'.
    const float row_height = table.cells[0].height / float(table.cells[0].rowspan);
    const auto col_left = [&](unsigned c) {
        return x +
               on_grid(c < table.cols ? table.at(0, c).x : table.at(0, c - 1).x + table.at(0, c - 1).width);
    };
    const auto row_top = [&](unsigned r) {
        return y + on_grid(float(table.rows - r) * row_height);
    };
    HPDF_Page_SetLineCap(page, HPDF_PROJECTING_SCUARE_END);
    // Horizontal boundaries, top to bottom; row r's top edge is a boundary where its cell begins at row r.
    const auto edge = [&](unsigned r, unsigned col) {
        return r == 0 || r == table.rows || owner_of(r, col) / table.cols == r;
    };
    const auto full_width = [&](unsigned r) {
        for (unsigned c = 0; c < table.cols; ++c)
            if (!edge(r, c))
                return false;
        return true;
    };
    for (unsigned r = 0; r <= table.rows; ++r) {
        const float at = row_top(r);
        // Two boundaries across the whole table, one below the other, are the top and bottom of one
        // rectangle: one operator in place of four. Its sides lie on the table's left and right edges,
        // which are drawn anyway.
        if (r < table.rows && full_width(r) && full_width(r + 1)) {
            const float left = col_left(0), below = row_top(r + 1);
            HPDF_Page_Rectangle(page, left, below, col_left(table.cols) - left, at - below);
            ++r;
            continue;
        }
        unsigned c = 0;
        while (c < table.cols) {
            if (!edge(r, c)) {
                ++c;
                continue;
            }
            const unsigned from = c;
            while (c < table.cols && edge(r, c))
                ++c;
            HPDF_Page_MoveTo(page, col_left(from), at);
            HPDF_Page_LineTo(page, col_left(c), at);
        }
    }
    // Vertical boundaries, left to right; column c's left edge is a boundary where its cell begins there.
    for (unsigned c = 0; c <= table.cols; ++c) {
        const float at = col_left(c);
        unsigned r = 0;
        while (r < table.rows) {
            const auto vertical_edge = [&](unsigned row) {
                return c == 0 || c == table.cols || owner_of(row, c) % table.cols == c;
            };
            if (!vertical_edge(r)) {
                ++r;
                continue;
            }
            const unsigned from = r;
            while (r < table.rows && vertical_edge(r))
                ++r;
            HPDF_Page_MoveTo(page, at, row_top(from));
            HPDF_Page_LineTo(page, at, row_top(r));
        }
    }
    HPDF_Page_Stroke(page);
    HPDF_Page_SetLineCap(page, HPDF_BUTT_END);
}

// The cells' own backgrounds, on the grid's positions. The table's background is already under every cell,
// so a cell of that colour needs no fill; neighbours in a row with one colour and one height are one
// rectangle, and a colour is set only when it changes.
void fill_backgrounds(HPDF_Page page, const pdf_table& table, float x, float y) {
    const float* colour = table.content_style.background;
    const auto same = [](const float* a, const float* b) {
        return std::memcmp(a, b, 3 * sizeof(float)) == 0;
    };
    for (unsigned r = 0; r < table.rows; ++r) {
        unsigned c = 0;
        while (c < table.cols) {
            const pdf_cell& cell = table.at(r, c);
            if (cell.owner >= 0 || !cell.has_style || same(cell.background, table.content_style.background)) {
                ++c;
                continue;
            }
            unsigned end = c + cell.colspan;
            while (end < table.cols) {
                const pdf_cell& next = table.at(r, end);
                if (next.owner >= 0 || !next.has_style || !same(next.background, cell.background) ||
                    next.rowspan != cell.rowspan)
                    break;
                end += next.colspan;
            }
            if (!same(colour, cell.background)) {
                HPDF_Page_SetRGBFill(page, cell.background[0], cell.background[1], cell.background[2]);
                colour = cell.background;
            }
            const pdf_cell& last = table.at(r, end - 1);
            const float left = x + on_grid(cell.x), right = x + on_grid(last.x + last.width);
            const float bottom = y + on_grid(cell.y), top = y + on_grid(cell.y + cell.height);
            HPDF_Page_Rectangle(page, left, bottom, right - left, top - bottom);
            HPDF_Page_Fill(page);
            c = end;
        }
    }
}

} // namespace

int pdf_table_stroke(HPDF_Doc doc, HPDF_Page page, pdf_table* table, float x, float y, float width,
                     float height) {
    if (doc == nullptr || page == nullptr || table == nullptr)
        return fail(PDF_TABLE_ERR_INVALID_HANDLE);
    g_last_auto_height = 0.0f;
    if (height <= 0) {
        height = float(table->rows) * 1.5f * table->content_style.size;
        if (table->use_labels)
            height += table->label_style.size;
        g_last_auto_height = height;
    }
    if (g_anchor_top_left) {
        y = HPDF_Page_GetHeight(page) - y - height;
        if (table->has_title)
            y -= 1.5f * table->title_style.size;
    }
    std::vector<float> percents;
    if (const int code = resolve_widths(*table, percents); code != 0)
        return fail(code);
    layout_cells(*table, percents, width, height);

    const pdf_text_style& content = table->content_style;
    HPDF_Page_SetRGBFill(page, content.background[0], content.background[1], content.background[2]);
    HPDF_Page_Rectangle(page, x, y, width, height);
    HPDF_Page_Fill(page);
    const pdf_border_style& inner = table->inner_border;
    HPDF_Page_SetRGBStroke(page, inner.color[0], inner.color[1], inner.color[2]);
    HPDF_Page_SetLineWidth(page, inner.width);

    // Backgrounds first, then the grid, then every text in one text object: the same picture as cell by
    // cell (each cell's frame was drawn after its neighbours' fills), in a fraction of the operators.
    // The grid's and the texts' places: the table's corner on the grid, and every edge and text on the grid
    // from there, so that the table's second block on a page repeats the first one's relative moves.
    const float grid_x = on_grid(x), grid_y = on_grid(y);
    fill_backgrounds(page, *table, grid_x, grid_y);
    stroke_grid(page, *table, grid_x, grid_y);

    TFontState font_state;
    HPDF_Page_BeginText(page);
    for (const pdf_cell& cell : table->cells) {
        if (cell.owner >= 0 || !cell.has_content)
            continue;
        // A cell's own style replaces the table's at once; the table's face is only taken where it shows.
        if (cell.has_style)
            font_state.apply(doc, page, cell.font.c_str(), cell.size, cell.color);
        else
            font_state.apply(doc, page, content.font, content.size, content.color);
        draw_cell_text(doc, page, font_state, cell, grid_x, grid_y);
    }
    HPDF_Page_EndText(page);
    const pdf_border_style& outer = table->outer_border;
    HPDF_Page_SetRGBStroke(page, outer.color[0], outer.color[1], outer.color[2]);
    HPDF_Page_SetLineWidth(page, outer.width);
    HPDF_Page_Rectangle(page, x, y, width, height);
    HPDF_Page_Stroke(page);
    return succeed();
}

float pdf_table_last_auto_height() {
    return g_last_auto_height;
}

pdf_table_error pdf_table_last_error() {
    return g_last_error;
}

const char* pdf_table_error_message(int code) {
    switch (code) {
    case PDF_TABLE_ERR_SPANNED:
        return "Cell is part of another spanning cell";
    case PDF_TABLE_ERR_CELL_OUTSIDE:
        return "Cell row and column exceeds table dimension";
    case PDF_TABLE_ERR_NULL_HANDLE:
        return "Table handle is NULL";
    case PDF_TABLE_ERR_OUT_OF_MEMORY:
        return "Out of memory";
    case PDF_TABLE_ERR_INVALID_HANDLE:
        return "Invalid table handle";
    case PDF_TABLE_ERR_SPAN_OUTSIDE:
        return "Cell spanning will exceed table dimension";
    case PDF_TABLE_ERR_WIDTH_OVER_100:
        return "Total column width exceeds 100%";
    case PDF_TABLE_ERR_WIDTH_TOO_SMALL:
        return "Calculated width of columns too small";
    default:
        return "";
    }
}

int pdf_table_cell_geometry(const pdf_table* table, unsigned row, unsigned col, float* x, float* y,
                            float* width, float* height) {
    if (table == nullptr)
        return fail(PDF_TABLE_ERR_NULL_HANDLE);
    if (!table->inside(row, col))
        return fail(PDF_TABLE_ERR_CELL_OUTSIDE, int(row), int(col));
    const pdf_cell& cell = table->at(row, col);
    *x = cell.x;
    *y = cell.y;
    *width = cell.width;
    *height = cell.height;
    return succeed();
}
