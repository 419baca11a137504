#include "Processor/StateXml.h"
#include "share/OutsideText.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace
{
constexpr uint32_t magicXmlNumber = 0x21324356;

bool isUtf8 (const char* text)
{
    const auto length = std::strlen (text);
    return kel::validUtf8Prefix (text, length) == length;
}

// Every name becomes a juce::Identifier, and the framework keeps those in one sorted pool where
// each new name costs a move of all the others: a cap on the names keeps the reading linear.
// Attribute lists are searched on every insertion as well, so a name given twice is refused here
// (it is not well-formed XML) rather than looked up later. A character reference may stand for a
// surrogate or a code point past U+10FFFF, which the parser writes out as broken UTF-8.
bool isPlausibleState (const pugi::xml_node& root)
{
    std::unordered_set<std::string> names;
    std::vector<std::pair<pugi::xml_node, int>> pending { { root, 1 } };
    while (! pending.empty())
    {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > stateXmlLimits::maxDepth)
            return false;

        names.insert (node.name());
        std::unordered_set<std::string> own;
        for (auto attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
            if (! own.insert (attribute.name()).second || ! isUtf8 (attribute.value()))
                return false;
        names.insert (own.begin(), own.end());
        if (names.size() > stateXmlLimits::maxNames)
            return false;

        for (auto child = node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element)
                pending.push_back ({ child, depth + 1 });
    }
    return true;
}

juce::String text (const char* utf8)
{
    return juce::String::fromUTF8 (utf8, (int) std::strlen (utf8));
}

// Text content has no place in a value tree (the framework drops it too), so only elements and
// attributes are carried over. Children are prepended from the last, since appending walks the
// whole list each time.
std::unique_ptr<juce::XmlElement> toJuce (const pugi::xml_node& root)
{
    auto top = std::make_unique<juce::XmlElement> (text (root.name()));
    std::vector<std::pair<pugi::xml_node, juce::XmlElement*>> pending { { root, top.get() } };
    while (! pending.empty())
    {
        const auto [node, element] = pending.back();
        pending.pop_back();
        for (auto attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
            element->setAttribute (juce::Identifier (text (attribute.name())), text (attribute.value()));

        for (auto child = node.last_child(); child; child = child.previous_sibling())
            if (child.type() == pugi::node_element)
            {
                auto* made = new juce::XmlElement (text (child.name()));
                element->prependChildElement (made);
                pending.push_back ({ child, made });
            }
    }
    return top;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseStateText (const char* text, size_t size)
{
    const auto length = (size_t) (std::find (text, text + size, '\0') - text);
    if (length == 0 || kel::validUtf8Prefix (text, length) != length)
        return {};

    // Escapes are expanded as the framework did; line ends and white space in attribute values
    // are kept as written, as the framework kept them.
    pugi::xml_document document;
    const auto parsed = document.load_buffer (text, length, pugi::parse_cdata | pugi::parse_escapes, pugi::encoding_utf8);
    const auto root = document.document_element();
    if (! parsed || ! root || ! isPlausibleState (root))
        return {};

    return toJuce (root);
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const int declared = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber || declared <= 0)
        return {};

    return parseStateText (bytes + 8, (size_t) std::min (sizeInBytes - 8, declared));
}
