#pragma once
// The small containers the EAR engine keeps its objects in: hash maps with a
// fixed bucket count, associations allocated in blocks and a visiting order
// that the engine relies on (buckets from 0 upwards, each chain from its most
// recent entry), and a list of 16-bit values. Removing the entry just returned
// by Next during a walk is safe, because Next has already moved past it.
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace brackwind::ear {

// The root of the engine's classes. It carries nothing; the hooks exist so
// that every object answers the same five operations.
class CObject {
 public:
  virtual const void* ClassInfo() const { return nullptr; }
  virtual ~CObject() = default;
  virtual void Validate() const {}
  virtual void Report() const {}
  virtual void Persist() {}
};

// Opaque iteration position; null is the end.
using MapPosition = const void*;

template <typename Key, typename Value>
class EarHashMap : public CObject {
 public:
  explicit EarHashMap(int blockSize = 10) : blockSize_(blockSize) {
    if (blockSize <= 0) throw std::invalid_argument("Association block size must be positive.");
  }
  EarHashMap(const EarHashMap&) = delete;
  EarHashMap& operator=(const EarHashMap&) = delete;
  ~EarHashMap() override = default;

  // Frees the bucket array, stores the count and, when asked, allocates a
  // zeroed array of that many buckets at once.
  void Resize(std::uint32_t buckets, bool allocate) {
    if (buckets == 0) throw std::invalid_argument("Hash table size must be positive.");
    buckets_.reset();
    bucketCount_ = buckets;
    if (allocate) AllocateBuckets();
  }
  std::uint32_t BucketCount() const { return bucketCount_; }
  bool BucketsAllocated() const { return buckets_ != nullptr; }

  std::uint32_t BucketOf(Key key) const { return static_cast<std::uint32_t>(Hashed(key) / 16u % bucketCount_); }

  bool Find(Key key, Value* value = nullptr) const {
    const Association* a = Lookup(key);
    if (a == nullptr) return false;
    if (value != nullptr) *value = a->value;
    return true;
  }

  void Put(Key key, Value value) {
    if (Association* a = Lookup(key)) {
      a->value = value;
      return;
    }
    if (!buckets_) AllocateBuckets();
    Association* a = TakeFree();
    a->key = key;
    a->value = value;
    const std::uint32_t b = BucketOf(key);
    a->next = buckets_[b];
    buckets_[b] = a;
    ++count_;
  }

  bool Erase(Key key) {
    if (!buckets_) return false;
    Association** link = &buckets_[BucketOf(key)];
    while (*link != nullptr) {
      if ((*link)->key == key) {
        Association* gone = *link;
        *link = gone->next;
        gone->next = free_;
        free_ = gone;
        if (--count_ == 0) Clear();
        return true;
      }
      link = &(*link)->next;
    }
    return false;
  }

  void Clear() {
    buckets_.reset();
    blocks_.clear();
    free_ = nullptr;
    count_ = 0;
  }

  std::uint32_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }

  MapPosition Begin() const {
    if (count_ == 0 || !buckets_) return nullptr;
    return NextFrom(0);
  }

  // Returns the entry at the position and moves the position past it.
  void Next(MapPosition& position, Key& key, Value& value) const {
    const auto* a = static_cast<const Association*>(position);
    key = a->key;
    value = a->value;
    position = a->next != nullptr ? a->next : NextFrom(BucketOf(a->key) + 1);
  }

 private:
  struct Association {
    Association* next = nullptr;
    Key key{};
    Value value{};
  };

  static std::uint64_t Hashed(Key key) {
    if constexpr (sizeof(Key) <= 2) return static_cast<std::uint16_t>(key);
    else return static_cast<std::uint32_t>(key);
  }

  void AllocateBuckets() { buckets_ = std::make_unique<Association*[]>(bucketCount_); }

  Association* Lookup(Key key) const {
    if (!buckets_) return nullptr;
    for (Association* a = buckets_[BucketOf(key)]; a != nullptr; a = a->next) {
      if (a->key == key) return a;
    }
    return nullptr;
  }

  const Association* NextFrom(std::uint32_t bucket) const {
    for (std::uint32_t b = bucket; b < bucketCount_; ++b) {
      if (buckets_[b] != nullptr) return buckets_[b];
    }
    return nullptr;
  }

  Association* TakeFree() {
    if (free_ == nullptr) {
      auto block = std::make_unique<Association[]>(static_cast<std::size_t>(blockSize_));
      // Chain the block so that its first association is used first.
      for (int i = blockSize_ - 1; i >= 0; --i) {
        block[static_cast<std::size_t>(i)].next = free_;
        free_ = &block[static_cast<std::size_t>(i)];
      }
      blocks_.push_back(std::move(block));
    }
    Association* a = free_;
    free_ = a->next;
    a->next = nullptr;
    return a;
  }

  std::unique_ptr<Association*[]> buckets_;
  std::uint32_t bucketCount_ = 17;
  std::uint32_t count_ = 0;
  Association* free_ = nullptr;
  std::vector<std::unique_ptr<Association[]>> blocks_;
  int blockSize_;
};

using CMapWordToPtr = EarHashMap<std::uint16_t, void*>;
using CMapPtrToPtr = EarHashMap<std::uintptr_t, void*>;
using EarActiveEventRegistry = EarHashMap<std::uint32_t, std::uint16_t>;

// Typed registries: they own nothing; the owners delete the objects first.
template <typename T>
class EarWordPointerRegistry : public EarHashMap<std::uint16_t, T*> {
 public:
  using EarHashMap<std::uint16_t, T*>::EarHashMap;
  ~EarWordPointerRegistry() override { this->Clear(); }
};
template <typename T>
class EarDwordPointerRegistry : public EarHashMap<std::uint32_t, T*> {
 public:
  using EarHashMap<std::uint32_t, T*>::EarHashMap;
  ~EarDwordPointerRegistry() override { this->Clear(); }
};

// Grows a word registry by 10 buckets when it holds as many entries as it
// has buckets, keeping every entry.
template <typename T>
void GrowWhenFull(EarWordPointerRegistry<T>& registry) {
  if (registry.Size() < registry.BucketCount()) return;
  std::vector<std::pair<std::uint16_t, T*>> entries;
  entries.reserve(registry.Size());
  MapPosition p = registry.Begin();
  while (p != nullptr) {
    std::uint16_t k;
    T* v;
    registry.Next(p, k, v);
    entries.emplace_back(k, v);
  }
  const std::uint32_t buckets = registry.BucketCount() + 10;
  registry.Clear();
  registry.Resize(buckets, false);
  for (auto& [k, v] : entries) registry.Put(k, v);
}

// Doubly linked list of 16-bit values with nodes allocated in blocks.
class CWordList : public CObject {
 public:
  struct Node {
    Node* next = nullptr;
    Node* previous = nullptr;
    std::uint16_t value = 0;
  };
  using Position = Node*;

  explicit CWordList(int blockSize = 10) : blockSize_(blockSize) {
    if (blockSize <= 0) throw std::invalid_argument("Node block size must be positive.");
  }
  CWordList(const CWordList&) = delete;
  CWordList& operator=(const CWordList&) = delete;

  Position PushFront(std::uint16_t value) { return InsertBefore(head_, value); }
  Position PushBack(std::uint16_t value) { return InsertAfter(tail_, value); }

  // A null position inserts at the end (InsertAfter) or the front (InsertBefore).
  Position InsertAfter(Position at, std::uint16_t value) {
    Node* n = TakeFree();
    n->value = value;
    if (at == nullptr) at = tail_;
    n->previous = at;
    n->next = at != nullptr ? at->next : nullptr;
    if (at != nullptr) at->next = n;
    else head_ = n;
    if (n->next != nullptr) n->next->previous = n;
    else tail_ = n;
    ++count_;
    return n;
  }
  Position InsertBefore(Position at, std::uint16_t value) {
    if (at == nullptr) at = head_;
    if (at == nullptr) return InsertAfter(nullptr, value);
    Node* n = TakeFree();
    n->value = value;
    n->next = at;
    n->previous = at->previous;
    if (at->previous != nullptr) at->previous->next = n;
    else head_ = n;
    at->previous = n;
    ++count_;
    return n;
  }
  void Erase(Position at) {
    if (at->previous != nullptr) at->previous->next = at->next;
    else head_ = at->next;
    if (at->next != nullptr) at->next->previous = at->previous;
    else tail_ = at->previous;
    at->next = free_;
    at->previous = nullptr;
    free_ = at;
    if (--count_ == 0) Clear();
  }
  Position FrontPosition() const { return head_; }
  std::uint16_t Front() const { return head_->value; }
  // Returns the value at the position and moves the position to the next node.
  std::uint16_t Next(Position& position) const {
    const std::uint16_t v = position->value;
    position = position->next;
    return v;
  }
  Position Find(std::uint16_t value) const {
    for (Node* n = head_; n != nullptr; n = n->next) {
      if (n->value == value) return n;
    }
    return nullptr;
  }
  std::uint32_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }
  void Clear() {
    head_ = tail_ = free_ = nullptr;
    count_ = 0;
    blocks_.clear();
  }

 private:
  Node* TakeFree() {
    if (free_ == nullptr) {
      auto block = std::make_unique<Node[]>(static_cast<std::size_t>(blockSize_));
      for (int i = blockSize_ - 1; i >= 0; --i) {
        block[static_cast<std::size_t>(i)].next = free_;
        free_ = &block[static_cast<std::size_t>(i)];
      }
      blocks_.push_back(std::move(block));
    }
    Node* n = free_;
    free_ = n->next;
    n->next = n->previous = nullptr;
    return n;
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* free_ = nullptr;
  std::uint32_t count_ = 0;
  std::vector<std::unique_ptr<Node[]>> blocks_;
  int blockSize_;
};

}  // namespace brackwind::ear
