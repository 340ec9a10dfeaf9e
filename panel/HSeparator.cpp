#include "panel/HSeparator.h"

namespace vlm {

HSeparator::HSeparator() { setFrameStyle(QFrame::HLine | QFrame::Sunken); }

HSeparatorBox::HSeparatorBox(QWidget* widget)
{
    addWidget(new HSeparator, 1);
    addWidget(widget, 0);
    addWidget(new HSeparator, 1);
}

}  // namespace vlm
