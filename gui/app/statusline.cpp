#include "gui/app/statusline.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QtGlobal>

namespace StatusLine {

// The skin gives the status line a strip of fixed pixels, while the font grows with the
// player's display scaling and differs from machine to machine. A plain-text label centres a
// taller line on its strip and the strip cuts off only the line's empty top and bottom, but
// QLabel lays rich text from the top of its contents whenever the line does not fit: the
// baseline then falls below the strip and the player sees nothing at all (at 200 % scaling,
// or with a substitute font whose line box is three times its size). Contents that reach
// beyond the strip, evenly above and below, are as tall as the line, so the line stays where
// the strip's centre puts it; the widget still draws inside its own rectangle only. When the
// line fits, the margins are zero and nothing changes.
void keepLineCentred(QLabel *label)
{
    QFont bold = label->font(); // the messages are bold
    bold.setBold(true);
    const QFontMetrics metrics(bold, label);
    const int line = qMax(metrics.height(), metrics.lineSpacing());
    const int extra = qMax(0, line - label->height());
    // Margins are clamped at the screen's safe area (none on the desktop), which would make
    // the negative ones zero.
    label->setAttribute(Qt::WA_ContentsMarginsRespectsSafeArea, false);
    label->setContentsMargins(0, -(extra / 2), 0, -(extra - extra / 2));
}

} // namespace StatusLine
