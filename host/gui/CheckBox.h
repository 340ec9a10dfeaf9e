#pragma once
#include <QCheckBox>
#include "host/Export.h"

namespace vlm {

// The host's check box; used through QCheckBox.
class VLM_HOST_EXPORT CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(QWidget* parent = nullptr);
    ~CheckBox() override;
};

}  // namespace vlm
