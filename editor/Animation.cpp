/*
 * Paces animated widgets from the display's vertical blank in whole 16 ms steps. Clock and widgets
 * point at each other, so either destructor unhooks the other. wake attaches to the vertical
 * blank, and each frame steps every widget until none still moves. The attachment is then dropped
 * on a later message-loop pass through the async updater, outside its own callback.
 */
#include "Animation.h"

#include <algorithm>

Animated::~Animated()
{
    if (clock != nullptr)
        clock->remove (*this);
}

void Animated::startMoving()
{
    if (clock != nullptr)
        clock->wake();
}

AnimationClock::AnimationClock (juce::Component& windowToFollow) : window (windowToFollow) {}

AnimationClock::~AnimationClock()
{
    cancelPendingUpdate();
    for (auto* widget : widgets)
        widget->clock = nullptr;
}

void AnimationClock::add (Animated& widget)
{
    widget.clock = this;
    widgets.push_back (&widget);
    wake();
}

void AnimationClock::remove (Animated& widget)
{
    widget.clock = nullptr;
    widgets.erase (std::remove (widgets.begin(), widgets.end(), &widget), widgets.end());
}

void AnimationClock::wake()
{
    if (moving)
        return;

    moving = true;
    restartTiming = true;
    // A release still queued from the last stop is cancelled so it cannot drop the attachment now
    // in use.
    cancelPendingUpdate();
    if (vblank.isEmpty())
        vblank = juce::VBlankAttachment (&window, [this] (double seconds) { frame (seconds); });
}

void AnimationClock::frame (double seconds)
{
    if (!moving)
        return;

    if (restartTiming)
    {
        nextStepSeconds = seconds;
        restartTiming = false;
    }

    // A display faster than the steps skips frames; a slower one, or a late
    // frame, takes the steps it missed.
    int due = 0;
    // E.g. next step due at 0.016 and a frame at 0.050: steps are due at 0.016, 0.032 and 0.048,
    // so due is 3 and the next step is at 0.064. A frame 0.2 s late takes 4 steps and restarts the
    // schedule from its own time.
    while (seconds >= nextStepSeconds && due < kMaxStepsPerFrame)
    {
        ++due;
        nextStepSeconds += kStepSeconds;
    }
    if (seconds >= nextStepSeconds)
        nextStepSeconds = seconds + kStepSeconds;

    for (int i = 0; i < due && moving; ++i)
        moving = step();

    // The attachment is released outside its own callback.
    if (!moving)
        triggerAsyncUpdate();
}

bool AnimationClock::step()
{
    bool anyMoves = false;
    for (auto* widget : widgets)
        anyMoves = widget->tick() || anyMoves;
    return anyMoves;
}

void AnimationClock::handleAsyncUpdate()
{
    // wake may have restarted stepping before this ran, so the attachment is kept in that case.
    if (!moving)
        vblank = {};
}
