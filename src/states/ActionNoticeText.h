#pragma once

#include "platform/engine/UI.h"

namespace lumora {

// What a button just did (ActionNotice), on a line of its own for the screens without the main
// screen's status line (the content view, the camera-feed screen): shown while there is a
// notice and the main screen's status line is not on screen to say it, in the user's language.
// Also takes what became of the programs started for the person (browser, mail draft, folder).
class ActionNoticeText : public Component {
public:
    Ref<Text> label;         // the label on this object's children when unset
    Ref<GameObject> display; // shown and hidden with the notice (this object when unset)

    // The outcomes of the programs started for the person, said as notices (any screen).
    static void SayOpenerOutcomes();
    // The main screen's status line says notices this frame (it calls this when it draws).
    static void MainStatusLineShown();

protected:
    void Awake() override;
    void LateUpdate() override;
};

} // namespace lumora
