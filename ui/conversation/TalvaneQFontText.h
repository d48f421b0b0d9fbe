// The one-line font text ("宋体", 9, [Bold], [clBlack]) for the windows' fonts: the text is
// read and written by the core (TalvaneFontText.h); this turns its plain data into a QFont and
// a colour and back. Qt has no font colour, so the colour travels beside the font as a ui::TColor
// (system colours stay system colours; ui::ToQColor resolves them). Main thread (QFont).
#pragma once
#include "ui/controls/TalvaneColors.h"
#include "core/chat/TalvaneFontText.h"

#include <QFont>
#include <QString>

namespace talvane::conversation {

// The core's colour values mark a system colour with 0x80000000; ours with 0xFF000000.
// clDefault and clNone (a font with no colour of its own) become clWindowText.
ui::TColor ColorOfFontData(int32_t color);
int32_t FontDataColorOf(ui::TColor color);

// The font's family, point size (rounded; a font sized in pixels counted at 96 dots per inch)
// and styles; the colour as given.
TFontData FontDataOf(const QFont& font, ui::TColor color);
// The base font with the data's family (kept when the data names none), size and styles. A size
// outside 1..400 points becomes the nearest bound: the text may come from a peer.
QFont QFontOf(const TFontData& data, const QFont& base = QFont());

QString FontToString(const QFont& font, ui::TColor color, bool withColor);
// Sets font and colour from the text as far as it can be read (see the core's StringToFont):
// what comes before a damaged part is set, the rest stays. False when it stopped early.
bool StringToFont(const QString& text, QFont& font, ui::TColor& color, bool withColor);

} // namespace talvane::conversation
