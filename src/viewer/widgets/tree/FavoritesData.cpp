/*
 * Holds an ordered list of favourites without duplicates, tells connected views about changes and
 * stores the list in QSettings. Changes to the entries pass through notifyChanged, which either
 * emits dataUpdated or, during a batch, only notes that an update is due. The expanded state has
 * its own signal and is not batched. loadOnce fixes the group under which disconnectView later
 * saves.
 */
#include "widgets/tree/FavoritesData.h"

#include <QSettings>

FavoritesData::~FavoritesData() = default;

FavoritesData& FavoritesData::instance() {
    static FavoritesData* data = new FavoritesData;  // lives until exit, after the application
    return *data;
}

// The returned pointer is null when out of range; otherwise the list owns the entry, so it should
// not be kept across a removal.
const FavoriteEntry* FavoritesData::entryAt(int position) const {
    return position < 0 || position >= m_entries.size() ? nullptr : m_entries.at(position).get();
}

bool FavoritesData::insert(int position, const FavoriteEntry& entry) {
    // A negative position counts from the end: with 5 entries, -1 becomes 4 and inserts before the
    // last one.
    if (position < 0) position += count();
    if (position < 0 || position > count()) return false;
    if (entry.name.empty() || contains(entry)) return false;
    m_entries.insert(position, std::make_shared<FavoriteEntry>(entry));
    notifyChanged();
    return true;
}

// Does not notify, so that move can take and reinsert with a single notification; a direct caller
// has to call notifyChanged itself.
bool FavoritesData::take(int position, FavoriteEntry* out) {
    if (position < 0 || position >= count()) return false;
    const auto entry = m_entries.takeAt(position);
    if (out) *out = *entry;
    return true;
}

bool FavoritesData::remove(int position, FavoriteEntry* out) {
    if (!take(position, out)) return false;
    notifyChanged();
    return true;
}

bool FavoritesData::move(int from, int to) {
    FavoriteEntry entry;
    if (!take(from, &entry)) return false;
    // The target refers to the list before the removal, so moving down shifts it by one. In A B C
    // D, move(0, 2) inserts A at 1 and gives B A C D, while move(3, 1) gives A D B C.
    int target = from < to ? to - 1 : to;
    if (target > count()) target = count();
    if (target < 0) target = 0;
    m_entries.insert(target, std::make_shared<FavoriteEntry>(entry));
    notifyChanged();
    return true;
}

int FavoritesData::indexOf(const FavoriteEntry& entry, int start) const {
    // With 5 entries a start of -2 begins at index 3; one that reaches past the front begins at 0.
    if (start < 0) start = qMax(0, start + count());
    for (int i = start; i < count(); ++i)
        if (*m_entries.at(i) == entry) return i;
    return -1;
}

void FavoritesData::notifyChanged() {
    if (m_batching)
        m_updatePending = true;
    else
        emit dataUpdated();
}

// However many changes a batch holds, its end emits dataUpdated once. Batches do not nest: the
// flag is a plain bool, so the first call with false ends the batch.
void FavoritesData::setBatching(bool on) {
    if (!on && m_updatePending) {
        m_updatePending = false;
        emit dataUpdated();
    }
    m_batching = on;
}

void FavoritesData::setExpanded(bool on) {
    if (on == m_expanded) return;
    m_expanded = on;
    emit expanded(on);
}

void FavoritesData::setViewAll(bool on) {
    if (on == m_viewAll) return;
    m_viewAll = on;
    notifyChanged();
}

void FavoritesData::loadOnce(const QString& group) {
    if (m_loaded) return;
    m_group = group;
    load(group);
    m_loaded = true;
}

bool FavoritesData::load(const QString& group) {
    if (group.isEmpty()) return false;
    QSettings settings;
    settings.beginGroup(group);
    (void)settings.value(QStringLiteral("Version"), 1).toInt();
    const int n = settings.value(QStringLiteral("NumberOfEntries"), 0).toInt();
    // Entries are added to those already present, and insert refuses duplicates, so loading again
    // merges.
    for (int i = 0; i < n; ++i) {
        const QString text = settings.value(QString::number(i), QString()).toString();
        if (text.isEmpty()) continue;
        // Node names and role names never hold "*", display names may: the name runs to the
        // first "*", the role name from the last, and the display name is all in between.
        const int first = text.indexOf(QLatin1Char('*'));
        const int last = text.lastIndexOf(QLatin1Char('*'));
        // "Gain*Gain*Raw*Device" has its first star at 4 and its last at 13, giving name "Gain",
        // display name "Gain*Raw" and role name "Device". Texts with fewer than two stars or with
        // an empty part are skipped.
        if (first <= 0 || last <= first + 1 || last == text.size() - 1) continue;
        FavoriteEntry entry;
        entry.name = GenICam::gcstring(text.left(first).toLocal8Bit().constData());
        entry.displayName = text.mid(first + 1, last - first - 1);
        entry.roleName = text.mid(last + 1);
        append(entry);
    }
    m_viewAll = settings.value(QStringLiteral("ViewAll"), false).toBool();
    m_expanded = settings.value(QStringLiteral("Expanded"), true).toBool();
    settings.endGroup();
    notifyChanged();
    return true;
}

bool FavoritesData::save(const QString& group) const {
    if (group.isEmpty()) return false;
    QSettings settings;
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("Version"), 3);
    // Must be read before the new count overwrites it. If 5 entries were stored and 3 remain, the
    // loop below removes keys 3 and 4.
    const int old = settings.value(QStringLiteral("NumberOfEntries"), 0).toInt();
    settings.setValue(QStringLiteral("NumberOfEntries"), count());
    for (int i = 0; i < count(); ++i) {
        const FavoriteEntry& e = *m_entries.at(i);
        if (e.roleName.isEmpty() || e.name.empty()) continue;
        settings.setValue(QString::number(i),
                          QStringLiteral("%1*%2*%3")
                              .arg(QString::fromUtf8(e.name.c_str()), e.displayName, e.roleName));
    }
    for (int i = count(); i < old; ++i)
        settings.remove(QString::number(i));
    settings.setValue(QStringLiteral("ViewAll"), m_viewAll);
    settings.setValue(QStringLiteral("Expanded"), m_expanded);
    settings.endGroup();
    return true;
}

bool FavoritesData::connectView(QObject* view) {
    // Connected by signature, so any QObject with these two slots can be a view. Both connections
    // are attempted before the results are combined, so a missing first slot does not prevent the
    // second.
    const bool a = static_cast<bool>(
        connect(this, SIGNAL(dataUpdated()), view, SLOT(onFavoriteDataUpdated())));
    const bool b = static_cast<bool>(
        connect(this, SIGNAL(expanded(bool)), view, SLOT(onFavoriteDataExpanded(bool))));
    return a && b;
}

bool FavoritesData::disconnectView(QObject* view) {
    // Each departing view triggers a save; with an empty group nothing is written.
    save(m_group);
    const bool a = disconnect(this, SIGNAL(dataUpdated()), view, SLOT(onFavoriteDataUpdated()));
    const bool b =
        disconnect(this, SIGNAL(expanded(bool)), view, SLOT(onFavoriteDataExpanded(bool)));
    return a && b;
}
