#pragma once
#include <QComboBox>
#include "host/Export.h"

namespace vlm {

// The host's combo box; used through QComboBox.
class VLM_HOST_EXPORT ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);
    ~ComboBox() override;
};

}  // namespace vlm
