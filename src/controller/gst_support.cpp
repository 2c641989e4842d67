/*
 * Reads facts off live GStreamer objects without changing them: whether a streaming thread rests
 * paused, which reading loops poll to notice a stalled file, and which streams a collection holds,
 * sorted by kind with their languages.
 */
#include "gst_support.h"

#include "subtitle_files.h"

namespace gst_support {

bool has_paused_task(GstElement* bin) {
  bool found = false;
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue element = G_VALUE_INIT;
  // Any result but OK ends the walk, including a resync when elements are added meanwhile; the
  // answer is then false, and a polling caller asks again.
  while (!found && gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
    GstIterator* pads = gst_element_iterate_pads(GST_ELEMENT(g_value_get_object(&element)));
    GValue pad = G_VALUE_INIT;
    while (!found && gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
      GstPad* p = GST_PAD(g_value_get_object(&pad));
      // The pad's lock keeps its task from being taken away between the null test and the state
      // query.
      GST_OBJECT_LOCK(p);
      found = GST_PAD_TASK(p) != nullptr && gst_task_get_state(GST_PAD_TASK(p)) == GST_TASK_PAUSED;
      GST_OBJECT_UNLOCK(p);
      // Drops the reference the iterator gave, so the value can be filled again.
      g_value_reset(&pad);
    }
    g_value_unset(&pad);
    gst_iterator_free(pads);
    g_value_reset(&element);
  }
  g_value_unset(&element);
  gst_iterator_free(elements);
  return found;
}

StreamIds stream_ids(GstStreamCollection* collection) {
  StreamIds streams;
  for (guint i = 0; i < gst_stream_collection_get_size(collection); ++i) {
    GstStream* stream = gst_stream_collection_get_stream(collection, i);
    const gchar* id = gst_stream_get_stream_id(stream);
    if (id == nullptr) continue;
    const GstStreamType type = gst_stream_get_stream_type(stream);
    // The type is a set of flags, so a stream is counted once, under the first kind that fits.
    if (type & GST_STREAM_TYPE_VIDEO) {
      if (streams.video.empty()) streams.video = id;
    } else if (type & GST_STREAM_TYPE_AUDIO) {
      streams.audio.emplace_back(id);
      // Pushed even when empty, so that ids and languages share their indexes.
      streams.audio_languages.push_back(stream_language(stream));
    } else if (type & GST_STREAM_TYPE_TEXT) {
      streams.text.emplace_back(id);
      streams.text_languages.push_back(stream_language(stream));
    }
  }
  return streams;
}

std::string stream_language(GstStream* stream) {
  GstTagList* tags = gst_stream_get_tags(stream);
  if (tags == nullptr) return "";
  gchar* code = nullptr;
  std::string language;
  if (gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &code) && code) language = code;
  g_free(code);
  gst_tag_list_unref(tags);
  return subtitle_files::language_key(language);
}

}  // namespace gst_support
