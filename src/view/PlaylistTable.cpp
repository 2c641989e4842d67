/*
 * Holds the playlists in a map sorted by guid, behind one mutex that each method locks for its
 * whole body. Inserting a guid already present replaces its playlist.
 */
#include "PlaylistTable.h"

void PlaylistTable::insert(const PlaylistPtr& playlist) {
  std::lock_guard guard(lock_);
  playlists_[playlist->get_guid()] = playlist;
}

void PlaylistTable::erase(int guid) {
  std::lock_guard guard(lock_);
  playlists_.erase(guid);
}

PlaylistPtr PlaylistTable::get(int guid) const {
  std::lock_guard guard(lock_);
  const auto it = playlists_.find(guid);
  return it == playlists_.end() ? nullptr : it->second;
}

std::vector<PlaylistPtr> PlaylistTable::values() const {
  std::lock_guard guard(lock_);
  std::vector<PlaylistPtr> result;
  result.reserve(playlists_.size());
  for (const auto& [guid, playlist] : playlists_) result.push_back(playlist);
  return result;
}

std::size_t PlaylistTable::size() const {
  std::lock_guard guard(lock_);
  return playlists_.size();
}

// The map's last key is its largest: guids 0, 2 and 5 give 6, so a gap is not reused.
int PlaylistTable::next_guid() const {
  std::lock_guard guard(lock_);
  return playlists_.empty() ? 0 : playlists_.rbegin()->first + 1;
}
