#pragma once

#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Color.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Scene.h"
#include "platform/engine/UI.h"

namespace lumora {

// The development log panel. Every area traces through Debug and Error; in the shipped build
// both do nothing (the panel removes itself when created), and both may be called at any time,
// with or without a panel. Setting LUMORA_DEBUG_LOG=1 routes the lines to the engine log.
class DebugPanelManager : public Component {
public:
    static inline ClassValue<Ref<DebugPanelManager>> Instance{};

    Ref<Button> closeButton;
    Ref<Button> openButton;
    Ref<Button> clearButton;
    Ref<GameObject> scrollView;
    Ref<Transform> debugPanel;
    Template debugTextPrefab;

    static void Debug(const std::string& message, const Color& color = Color::white(),
                      GameObject* location = nullptr, float delay = 0.0f);
    static void Error(const std::string& message, GameObject* location = nullptr,
                      float delay = 0.0f);

    void ClearDebug();
    // Adds one line under debugPanel; true when there was nothing to add.
    bool SetupDebugTextItem(const std::string& message, const Color& color, float delay);

    std::string GetTypeName() const override { return "DebugPanelManager"; }

protected:
    void Awake() override;
};

} // namespace lumora
