#pragma once
#include <QDoubleSpinBox>
#include <QSpinBox>
#include "host/Export.h"

namespace vlm {

// The host's integer spin box; used through QSpinBox.
class VLM_HOST_EXPORT SpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinBox(QWidget* parent = nullptr);
    ~SpinBox() override;
};

// The host's floating-point spin box; used through QDoubleSpinBox.
class VLM_HOST_EXPORT DoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit DoubleSpinBox(QWidget* parent = nullptr);
    ~DoubleSpinBox() override;
};

}  // namespace vlm
