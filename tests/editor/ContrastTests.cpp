// Every text in the window is readable: its colour, laid over what the renderer
// actually painted behind it, reaches a contrast of 4.5:1 (WCAG AA) in the main
// view, the settings and the TAKES view.
#include "support/EditorTestSupport.h"
#include "support/RenderSupport.h"

#include <cmath>
#include <map>

using namespace tapewell;
using namespace testing_support;

namespace
{
double luminance (juce::Colour c)
{
    const auto channel = [] (juce::uint8 v)
    {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

double contrast (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

// What lies behind a text: the colour most of its area was painted.
juce::Colour backgroundOf (const juce::Image& image, juce::Rectangle<int> area)
{
    std::map<juce::uint32, int> counts;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];
    juce::uint32 most = 0xff000000;
    int best = -1;
    for (const auto& [argb, count] : counts)
        if (count > best)
        {
            best = count;
            most = argb;
        }
    return juce::Colour (most);
}

struct ShownText
{
    juce::String what;
    juce::Rectangle<int> area; // in the window
    juce::Colour colour;       // as set, before it is laid over the background
};

bool showsWithin (const juce::Component& c, const juce::Component& top)
{
    for (auto* p = &c; p != nullptr && p != &top; p = p->getParentComponent())
        if (! p->isVisible())
            return false;
    return true;
}

// The texts of every visible component the window is made of.
void collectTexts (juce::Component& top, juce::Component& c, std::vector<ShownText>& texts)
{
    if (! showsWithin (c, top))
        return;
    const auto area = top.getLocalArea (&c, c.getLocalBounds());
    if (auto* meter = dynamic_cast<LevelMeterComponent*> (&c))
    {
        for (const auto& text : meter->getTexts())
            texts.push_back ({ "meter: " + text.text, top.getLocalArea (&c, text.area), text.colour });
        return;
    }
    if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && label->getText().isNotEmpty())
        texts.push_back ({ label->getText(), area, label->findColour (juce::Label::textColourId) });
    else if (auto* segment = dynamic_cast<BufferLengthButton*> (&c))
        texts.push_back ({ segment->getButtonText(), area, segment->getTextColour() });
    else if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&c))
        texts.push_back ({ toggle->getButtonText(), area, toggle->findColour (juce::ToggleButton::textColourId) });
    else if (auto* button = dynamic_cast<juce::TextButton*> (&c); button != nullptr && button->getButtonText().isNotEmpty())
        texts.push_back ({ button->getButtonText(), area,
                           button->findColour (button->getToggleState() ? juce::TextButton::textColourOnId
                                                                        : juce::TextButton::textColourOffId) });
    else if (auto* editorField = dynamic_cast<juce::TextEditor*> (&c))
        texts.push_back ({ "text field", area, editorField->findColour (juce::TextEditor::textColourId) });

    for (auto* child : c.getChildren())
        collectTexts (top, *child, texts);
}

class ContrastTest : public EditorTest
{
protected:
    // The texts of the given components (and what they hold), checked against the
    // window as rendered with them in front.
    void expectReadable (const juce::String& view, const juce::Array<juce::Component*>& shown)
    {
        const auto image = render_support::render (*editor, "contrast-" + view);
        std::vector<ShownText> texts;
        for (auto* c : shown)
            collectTexts (*editor, *c, texts);
        ASSERT_GT (texts.size(), 5u) << view;
        for (const auto& text : texts)
        {
            const auto behind = backgroundOf (image, text.area);
            const auto ratio = contrast (behind.overlaidWith (text.colour), behind);
            EXPECT_GE (ratio, 4.5) << view << ": \"" << text.what << "\" " << text.colour.toDisplayString (true) << " on "
                                   << behind.toDisplayString (false);
        }
    }

    // The window's own components from `first` on, in front of what came before.
    juce::Array<juce::Component*> childrenFrom (juce::Component* first = nullptr)
    {
        juce::Array<juce::Component*> children;
        bool from = first == nullptr;
        for (auto* child : editor->getChildren())
        {
            from = from || child == first;
            if (from)
                children.add (child);
        }
        return children;
    }
};
} // namespace

TEST_F (ContrastTest, EveryTextInTheWindowReachesFourAndAHalfToOne)
{
    setTexts ("RECORDING", "Monitoring input");
    expectReadable ("main", childrenFrom());

    editor->setSettingsVisible (true);
    expectReadable ("settings", childrenFrom (&editor->settingsBackdrop));
    editor->setSettingsVisible (false);

    editor->takesButton.onClick();
    ASSERT_NE (editor->takesView, nullptr);
    expectReadable ("takes", { editor->takesView.get() });
}
