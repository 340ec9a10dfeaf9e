#pragma once
#include <iosfwd>
#include <boost/function.hpp>
#include <QString>
#include "host/Export.h"

namespace vlm {

// The host's message log. Texts are appended unchanged (no line end is added, so several
// notifications can build one line) and shown when the view is flushed: written to the
// output stream and/or handed to the output function that the application chose. The whole
// text stays readable through text(). GUI thread only.
class VLM_HOST_EXPORT MessageView {
public:
    typedef boost::function<void(const QString& text)> OutputFunction;

    static MessageView* mainInstance(); // never null

    MessageView();
    MessageView(const MessageView&) = delete;
    MessageView& operator=(const MessageView&) = delete;

    // Appends text as it is.
    void notify(const QString& text);
    // Shows at once what was appended since the last flush: writes it (UTF-8) to the output
    // stream and flushes that, then calls the output function. Counted even when empty.
    void flush();

    // Where flushed text goes; null / an empty function for nowhere (the default).
    void setOutputStream(std::ostream* os) { os_ = os; }
    void setOutputFunction(OutputFunction function) { function_ = function; }

    // Everything appended since construction or the last clear(), shown or not.
    const QString& text() const { return text_; }
    // What the next flush() will show.
    const QString& pendingText() const { return pending_; }
    int numFlushes() const { return numFlushes_; }
    // Forgets the text, the pending text and the flush count; keeps the outputs.
    void clear();

private:
    QString text_;
    QString pending_;
    int numFlushes_ = 0;
    std::ostream* os_ = nullptr;
    OutputFunction function_;
};

}  // namespace vlm
