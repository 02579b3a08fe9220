// The font style set of labels and characters (only bold and italic change an outline).
#pragma once

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;
