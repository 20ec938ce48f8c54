#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class AnimationClock;

// A widget with ballistics of its own, advanced in steps of 16 ms.
class Animated
{
public:
    Animated() = default;
    virtual ~Animated();

    // One step: moves toward the target and repaints what changed. Returns
    // whether another step is needed.
    virtual bool tick() = 0;

protected:
    // The target moved: the clock that drives this widget, if any, starts
    // stepping it at the next frame.
    void startMoving();

private:
    friend class AnimationClock;
    AnimationClock* clock = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Animated)
};

// Steps every animated widget of a window from the vertical blank of the
// display it is shown on, in whole 16 ms steps whatever the display's rate,
// and listens to the vertical blank only while something moves.
class AnimationClock : private juce::AsyncUpdater
{
public:
    static constexpr double kStepSeconds = 0.016;
    // A late frame catches up on at most this many steps; the rest are dropped.
    static constexpr int kMaxStepsPerFrame = 4;

    // `window` is the component whose display paces the steps; it must outlive the clock.
    explicit AnimationClock (juce::Component& window);
    ~AnimationClock() override;

    // Steps `widget` from now on, until either of them goes.
    void add (Animated& widget);
    void remove (Animated& widget);

    // Starts stepping at the next frame, if not already stepping.
    void wake();

    // Whether the clock is listening to the vertical blank.
    bool isRunning() const noexcept { return !vblank.isEmpty(); }

    // A frame at `seconds` on a monotonic clock: the steps due by then.
    void frame (double seconds);

    // One step of every widget; returns whether any still moves.
    bool step();

private:
    void handleAsyncUpdate() override;

    juce::Component& window;
    std::vector<Animated*> widgets;
    juce::VBlankAttachment vblank;
    double nextStepSeconds = 0.0;
    bool moving = false;
    bool restartTiming = true;

    JUCE_DECLARE_NON_COPYABLE (AnimationClock)
};
