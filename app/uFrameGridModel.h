#pragma once

#include "model/uFrames.h"

#include <QAbstractTableModel>

namespace vastrel {

class cShownAddresses;

// The frames the grid lists, one row each: number, source, destination, size, two time columns
// that stay empty, and the dissector's line from the protocol on. Refers to the frames without
// owning them: whoever frees frames clears the model first.
class TFrameGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { number, source, destination, size, sent, received, decoding, columns };

    explicit TFrameGridModel(QObject* parent = nullptr);

    // Lists these frames in their order; every index given out before is dropped.
    void setFrames(cFrameRefs frames);
    void clear();
    const cFrameRefs& frames() const { return m_frames; }
    // Summaries arrived: the decoding column reads them again.
    void summariesChanged();
    // Addresses show as these say (a pseudonymised host's pseudonym, its original address in
    // the tooltip); they must outlive the model.
    void setShownAddresses(const cShownAddresses* addresses) { m_addresses = addresses; }
    // Pseudonyms were given or taken back: every text is read again.
    void addressesChanged();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    cFrameRefs m_frames;
    const cShownAddresses* m_addresses = nullptr;
};

} // namespace vastrel
