#pragma once

namespace lumora {

// What one content kind keeps in the cache, as the downloader and the clean-up see it. The
// content kinds' table (content/ContentKinds.h) holds one per kind; the cache itself never
// looks at a record's type.
struct ContentFiles {
    // The file whose arrival makes the content ready to show.
    enum class ReadyAfter {
        Videos, // the playlist videos (or at once, when they are streamed or there are none)
        Bundle, // the content bundle
    };
    // What goes when the content is removed, unless the cache settings keep it.
    enum class Removal {
        Videos,          // the videos, unless videos are kept
        Bundle,          // the bundle, unless bundles are kept
        BundleAndVideos, // both, unless bundles are kept
    };

    ReadyAfter readyAfter = ReadyAfter::Videos;
    // A record of this kind without a bundle address cannot be shown.
    bool needsBundle = false;
    // False: the videos are played from their address and never stored.
    bool storesVideos = true;
    Removal removal = Removal::Videos;
    // The progress text of the awaited file while it downloads ("DownloadVDO.", "DownloadFile.").
    // Files the content does not wait for download without a text on its loading display.
    const char* progressText = "";
};

} // namespace lumora
