#pragma once

#include "capture/uRemnants.h"

#include <QDialog>
#include <cstdint>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace vastrel {

// What the check after a save found: one entry per removed address that the saved file still
// carries, with how and where, and under it the first frames that carry it, by their numbers in
// the capture loaded, and how many more. Clicking a frame tells frameChosen, so that the window
// can show it in the grid.
class TRemnantsDialog : public QDialog {
    Q_OBJECT

public:
    explicit TRemnantsDialog(const cRemnantReport& report, const QString& savedPath,
                             QWidget* parent = nullptr);

    // The text of an address's entry.
    static QString entryText(const cRemnant& remnant);

signals:
    void frameChosen(std::int32_t number);
    void deleteFrames(const std::vector<std::int32_t>& numbers);

private:
    void itemChosen(QTreeWidgetItem* item);

    QTreeWidget* m_findings = nullptr;
    // Every frame the report names, ascending, each once.
    std::vector<std::int32_t> m_frames;
};

} // namespace vastrel
