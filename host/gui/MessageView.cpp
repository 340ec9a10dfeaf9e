#include "host/gui/MessageView.h"
#include <ostream>

namespace vlm {

MessageView* MessageView::mainInstance()
{
    static MessageView view;
    return &view;
}

MessageView::MessageView() = default;

void MessageView::notify(const QString& text)
{
    text_ += text;
    pending_ += text;
}

void MessageView::flush()
{
    ++numFlushes_;
    // Hand over a copy and clear first, so an output function may notify again.
    const QString shown = pending_;
    pending_.clear();
    if (shown.isEmpty()) return;
    if (os_) {
        const QByteArray utf8 = shown.toUtf8();
        os_->write(utf8.constData(), utf8.size());
        os_->flush();
    }
    if (function_) function_(shown);
}

void MessageView::clear()
{
    text_.clear();
    pending_.clear();
    numFlushes_ = 0;
}

}  // namespace vlm
