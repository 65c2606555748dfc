#pragma once

// A small table renderer on libharu: a grid of text cells with column widths in percent, cells spanning
// rows and columns, per-cell fonts and colours, inner and outer grid lines and an automatic height. A plain
// C-style module: an opaque table, functions returning 0 on success and -1 on failure, and a module-wide
// record of the last error.

#include <hpdf.h>

struct pdf_text_style {
    const char* font;
    float size;
    float color[3];
    float background[3];
    int alignment; // 0 left, 1 centre
};

struct pdf_border_style {
    float width;
    float color[3];
};

struct pdf_table_theme {
    pdf_text_style content_style;
    pdf_text_style label_style;
    pdf_text_style header_style;
    pdf_text_style title_style;
    pdf_border_style inner_border;
    pdf_border_style outer_border;
    bool use_labels;
    bool use_label_grid;
    bool use_header_row;
};

struct pdf_table;

enum pdf_table_error_code {
    PDF_TABLE_ERR_SPANNED = -1,
    PDF_TABLE_ERR_CELL_OUTSIDE = -2,
    PDF_TABLE_ERR_NULL_HANDLE = -3,
    PDF_TABLE_ERR_OUT_OF_MEMORY = -5,
    PDF_TABLE_ERR_INVALID_HANDLE = -6,
    PDF_TABLE_ERR_SPAN_OUTSIDE = -7,
    PDF_TABLE_ERR_WIDTH_OVER_100 = -12,
    PDF_TABLE_ERR_WIDTH_TOO_SMALL = -13,
};

struct pdf_table_error {
    int code; // 0 when the last operation succeeded
    int row;  // -1 where not applicable
    int col;
};

void pdf_table_anchor_top_left(bool on);
pdf_table_theme* pdf_table_default_theme();
void pdf_table_free_theme(pdf_table_theme* theme);

pdf_table* pdf_table_create(unsigned rows, unsigned cols, const char* title);
void pdf_table_destroy(pdf_table* table);

int pdf_table_use_labels(pdf_table* table, bool on);
int pdf_table_use_label_grid(pdf_table* table, bool on);
int pdf_table_set_col_width(pdf_table* table, unsigned col, float percent);
int pdf_table_set_cell(pdf_table* table, unsigned row, unsigned col, const char* label, const char* content);
int pdf_table_set_span(pdf_table* table, unsigned row, unsigned col, unsigned rowspan, unsigned colspan);
int pdf_table_set_cell_style(pdf_table* table, unsigned row, unsigned col, const char* font, float size,
                             const float color[3], const float background[3]);
int pdf_table_set_inner_grid(pdf_table* table, float width, const float color[3]);
int pdf_table_set_outer_grid(pdf_table* table, float width, const float color[3]);
int pdf_table_stroke(HPDF_Doc doc, HPDF_Page page, pdf_table* table, float x, float y, float width,
                     float height);

float pdf_table_last_auto_height();
pdf_table_error pdf_table_last_error();
const char* pdf_table_error_message(int code);

// Where each cell landed in the last drawing: offsets from the table's bottom-left corner, in points.
int pdf_table_cell_geometry(const pdf_table* table, unsigned row, unsigned col, float* x, float* y,
                            float* width, float* height);
