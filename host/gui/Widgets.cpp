// The host's thin widget subclasses.
#include "host/gui/CheckBox.h"
#include "host/gui/ComboBox.h"
#include "host/gui/SpinBox.h"

namespace vlm {

SpinBox::SpinBox(QWidget* parent) : QSpinBox(parent) {}
SpinBox::~SpinBox() = default;

DoubleSpinBox::DoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {}
DoubleSpinBox::~DoubleSpinBox() = default;

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {}
CheckBox::~CheckBox() = default;

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {}
ComboBox::~ComboBox() = default;

}  // namespace vlm
