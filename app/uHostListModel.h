#pragma once

#include "model/uAddress.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <vector>

namespace vastrel {

class cHost;
class cHostFilter;
class cHostsList;

// The host list as a model: a row per host that the filter keeps, in the host list's order,
// showing its name and renamed in place. A row knows its host by itself, never by its text:
// names may repeat, or spell another host's address. Refers to the hosts without owning them:
// whoever frees hosts detaches the model first.
class THostListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit THostListModel(QObject* parent = nullptr);

    // Around a change of the hosts: detach() lets go of them before they change or go (the
    // reset begins), attach() lists those the filter keeps (it ends). Attaching alone lists
    // them again.
    void detach();
    void attach(const cHostsList* hosts, const cHostFilter& filter);
    // A host's name changed and the row still shows it.
    void nameChanged(ipv4 address);

    // The host of a row; none for an index that is not one of this model's rows.
    const cHost* hostOf(const QModelIndex& index) const;
    // The row of the host, invalid when the list does not show it.
    QModelIndex indexOf(ipv4 address) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The user gave the host a name (UTF-8); the model changes nothing itself.
    void renameRequested(vastrel::ipv4 address, const QByteArray& name);

private:
    std::vector<const cHost*> m_hosts;
    QHash<ipv4, int> m_rows;
    // A reset has begun and not ended yet.
    bool m_detached = false;
};

} // namespace vastrel
