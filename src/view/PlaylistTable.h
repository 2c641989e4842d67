#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "Playlist.h"

// Every known playlist by guid. The loading thread inserts while the UI thread reads, so
// every access takes the lock and readers get copies.
class PlaylistTable {
 public:
  void insert(const PlaylistPtr& playlist);
  void erase(int guid);
  PlaylistPtr get(int guid) const;
  std::vector<PlaylistPtr> values() const;  // ascending guid
  std::size_t size() const;
  int next_guid() const;  // one more than the largest guid, 0 when empty

 private:
  mutable std::mutex lock_;
  std::map<int, PlaylistPtr> playlists_;
};
