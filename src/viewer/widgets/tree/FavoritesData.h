#pragma once
// The user's favourite features, shared by every feature tree of the process: entries name a
// feature by node name and by the role name of its node map, so a favourite is found again
// in any camera of the same kind. Persisted in a QSettings group; GUI thread only.
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

#include "GenICam/GCString.h"

struct FavoriteEntry {
    GenICam::gcstring name;
    QString displayName;
    QString roleName;

    // The display name is not compared.
    bool operator==(const FavoriteEntry& o) const {
        return name == o.name && roleName == o.roleName;
    }
};

class FavoritesData : public QObject {
    Q_OBJECT
public:
    FavoritesData() = default;
    ~FavoritesData() override;

    // The process-wide instance.
    [[nodiscard]] static FavoritesData& instance();

    [[nodiscard]] int count() const { return m_entries.size(); }
    [[nodiscard]] const FavoriteEntry* entryAt(int position) const;
    bool insert(int position, const FavoriteEntry& entry);
    bool append(const FavoriteEntry& entry) { return insert(count(), entry); }
    bool take(int position, FavoriteEntry* out);
    bool remove(int position, FavoriteEntry* out);
    bool move(int from, int to);
    [[nodiscard]] int indexOf(const FavoriteEntry& entry, int start = 0) const;
    [[nodiscard]] bool contains(const FavoriteEntry& entry) const { return indexOf(entry) >= 0; }
    void notifyChanged();
    void setBatching(bool on);
    [[nodiscard]] bool isBatching() const { return m_batching; }
    void setExpanded(bool on);
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    void setViewAll(bool on);
    [[nodiscard]] bool isViewAll() const { return m_viewAll; }
    void setGroup(const QString& group) { m_group = group; }
    [[nodiscard]] QString group() const { return m_group; }
    void loadOnce(const QString& group);
    bool load(const QString& group);
    bool save(const QString& group) const;
    bool connectView(QObject* view);
    bool disconnectView(QObject* view);

signals:
    void dataUpdated();
    void expanded(bool on);

private:
    bool m_loaded = false;
    bool m_viewAll = true;
    bool m_expanded = false;
    bool m_batching = false;
    bool m_updatePending = false;
    QString m_group;
    QList<std::shared_ptr<FavoriteEntry>> m_entries;
};
