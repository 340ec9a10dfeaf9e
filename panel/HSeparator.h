#pragma once
#include <QFrame>
#include <QHBoxLayout>

namespace vlm {

// A sunken horizontal line.
class HSeparator : public QFrame {
public:
    HSeparator();
};

// A row that shows a widget centred between two sunken lines sharing the rest of the width:
// [line, stretch 1] [widget, stretch 0] [line, stretch 1]. No spacing or margins of its own.
class HSeparatorBox : public QHBoxLayout {
public:
    explicit HSeparatorBox(QWidget* widget);
};

}  // namespace vlm
