// A folder's place (the path it was opened by, or its parent's place and its name there) and
// its handle's life, the same on both systems but for how a handle is closed.
#include "platform.h"

#include <utility>

namespace fs = std::filesystem;

namespace platform {

// A chain of places as deep as a tree is let go one place at a time, not by a recursion as deep
// as the tree.
Folder::Place::~Place()
{
    std::shared_ptr<Place> up = std::move(parent);
    while (up && up.use_count() == 1)
        up = std::move(up->parent);
}

Folder::Folder(fs::path path, std::intptr_t handle) : place_(std::make_shared<Place>(std::move(path))), handle_(handle)
{ }

Folder::Folder(const Folder& parent, const NativeName& name, std::intptr_t handle)
    : place_(parent.place_ ? std::make_shared<Place>(parent.place_, name) : std::make_shared<Place>(fs::path(name))),
      handle_(handle)
{ }

Folder::~Folder()
{
    close_handle(handle_);
}

void Folder::close()
{
    close_handle(std::exchange(handle_, -1));
}

Folder::Folder(Folder&& other) noexcept : place_(std::move(other.place_)), handle_(std::exchange(other.handle_, -1))
{
    take_facts(other);
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        close_handle(handle_);
        place_ = std::move(other.place_);
        handle_ = std::exchange(other.handle_, -1);
        take_facts(other);
    }
    return *this;
}

fs::path Folder::path() const
{
    if (!place_)
        return {};
    std::vector<const NativeName*> names;
    const Place* at = place_.get();
    for (; at->parent; at = at->parent.get())
        names.push_back(&at->name);
    fs::path path = at->path;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        path /= **name;
    return path;
}

Folder Folder::again(std::intptr_t handle) const
{
    return Folder(place_, handle);
}

Folder Folder::above(std::intptr_t handle) const
{
    if (place_ && place_->parent)
        return Folder(place_->parent, handle);
    return Folder(path().parent_path(), handle);
}

} // namespace platform
