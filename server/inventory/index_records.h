// index_records.h: the per-record steps of the index (internal to trovefold_inventory): adding or removing one
// item, photo or link and redoing the tables of the items it touches. The build runs them over every record, the
// patch over the records that changed.
#pragma once

#include <vector>

#include "server/inventory/inventory_index.h"

namespace trovefold::inventory::indexing {

/// Rewrites the search buffer without blank entries once they make up a third of it.
void compactSearchText(StateIndex& index);
void addItem(StateIndex& index, Slot slot, json::Value const& item);
void removeItem(StateIndex& index, Slot slot);
/// Sets photo number `photo` (StateIndex::photoNumberOf) to `record`, which must be absent (removed) before.
void addPhoto(StateIndex& index, std::uint32_t photo, json::Value const& record);
void removePhoto(StateIndex& index, std::uint32_t photo);
/// Redoes both photo lists of one item from its photo records.
void refreshPhotos(StateIndex& index, Slot item);
/// Redoes the tag list of one item from its link records and the live tags.
void refreshTags(StateIndex& index, Slot item);
/// Redoes the live tag tables from the tag records (the links are left alone).
void rebuildTagTables(StateIndex& index, std::vector<json::Value> const& tags);
void addLink(StateIndex& index, json::Value const& link);
void removeLink(StateIndex& index, json::Value const& link);
/// Redoes every reminder table from the reminder records (there are few reminders, so this is cheap).
void rebuildReminderTables(StateIndex& index, std::vector<json::Value> const& reminders);
/// The search's modification time of one item from its record, live links, photos and reminders.
void refreshSearchModified(StateIndex& index, Slot slot);
/// Redoes the local-only marks: they depend on whole branches, but exclusions are few and their branches small.
void rebuildExclusions(StateIndex& index, data::RecordMap const& exclusions);

} // namespace trovefold::inventory::indexing
