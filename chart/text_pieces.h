// A text made of pieces: views of texts kept elsewhere (the page's kept island, the template's
// lines) and small texts of its own, so a large page is written out without being joined first.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace aerolyn::chart {

class TextPieces {
public:
    // A text that stays as it is, where it is, for as long as the pieces are used.
    void add(std::string_view kept) {
        if (!kept.empty()) pieces_.push_back({kept.data(), 0, kept.size()});
    }
    // A text copied into the pieces' own.
    void add_copy(std::string_view text) {
        if (text.empty()) return;
        if (!pieces_.empty() && !pieces_.back().kept && pieces_.back().at + pieces_.back().size == own_.size())
            pieces_.back().size += text.size();
        else
            pieces_.push_back({nullptr, own_.size(), text.size()});
        own_ += text;
    }
    // Another's pieces after these (its kept texts by reference, its own copied).
    void add(const TextPieces& other) {
        for (const Piece& p : other.pieces_) {
            if (p.kept)
                add(std::string_view(p.kept, p.size));
            else
                add_copy(std::string_view(other.own_).substr(p.at, p.size));
        }
    }

    std::vector<std::string_view> views() const {
        std::vector<std::string_view> out;
        out.reserve(pieces_.size());
        for (const Piece& p : pieces_) out.emplace_back(p.kept ? p.kept : own_.data() + p.at, p.size);
        return out;
    }
    std::string joined() const {
        std::string out;
        out.reserve(size());
        for (std::string_view v : views()) out += v;
        return out;
    }
    std::size_t size() const {
        std::size_t n = 0;
        for (const Piece& p : pieces_) n += p.size;
        return n;
    }
    void clear() {
        own_.clear();
        pieces_.clear();
    }

private:
    struct Piece {
        const char* kept;  // null: at in own_
        std::size_t at, size;
    };
    std::string own_;
    std::vector<Piece> pieces_;
};

}  // namespace aerolyn::chart
