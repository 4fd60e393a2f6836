/*
 * Queues models for drawing and later turns each queued item into GPU primitives. The queue
 * functions build an item through NewDraw, add what is special to them and hand it to the
 * renderer. DrawPass then walks the item's nodes, gathers the transform, morph storage, lights and
 * shadows of each into a NodeSetup, and gives the primitives that belong to the pass to Drawer.
 * Drawer chooses pipeline key, textures and material and calls the context's Draw. An item keeps a
 * pointer to its model, so the model must outlive the item.
 */
#include "render/model_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brackwind {
namespace {

// The fourth component carries a separate scalar, such as an offset, a mode or a flag.
void Set3(float (&out)[4], const std::array<float, 3>& v, float w) {
  out[0] = v[0];
  out[1] = v[1];
  out[2] = v[2];
  out[3] = w;
}

void Set4(float (&out)[4], const std::array<float, 4>& v) { std::copy(v.begin(), v.end(), out); }

TextureBinding Binding(const GpuTexture* texture) { return {texture->Texture(), texture->Sampler()}; }

// With fog off the block is left as it came, so callers pass one that starts zeroed.
void FillFog(MaterialBlock& material, const CapturedDrawState& state) {
  if (!state.fog.enabled) return;
  material.fogColor[0] = state.fog.r;
  material.fogColor[1] = state.fog.g;
  material.fogColor[2] = state.fog.b;
  material.fogColor[3] = state.fog.scale;
}

// What one node of a draw brings to its primitives.
struct NodeSetup {
  TransformBlock transform{};
  LightBlock lights;
  // Points into the draw item's own shadow list, so it is valid only while that list is unchanged.
  std::vector<const ModelShadow*> shadows;
  SDL_GPUBuffer* storage = nullptr;
  bool targets = false;          // storage holds the mesh's morph targets
  // Stays 0 unless `targets` is set.
  uint32_t targetVertexCount = 0;
};

// Holds references for the length of one DrawPass call, with one method for ordinary primitives
// and one for the reflection overlay.
struct Drawer {
  const ModelDrawItem& draw;
  SceneDrawContext& context;
  const CapturedDrawState& state;
  const SceneModel& model;
  const RenderDocument& document;

  void Primitive(const NodeSetup& node, const RenderPrimitive& primitive) {
    // Must stay the same condition as `coverage` in ModelPrimitiveKey: this one tells the shader
    // through lightDirection[3], the other selects the pipeline. A negative cutoff rules coverage
    // out.
    const bool alphaToCoverage = context.AlphaToCoverage() && !primitive.blend && !state.additiveDraw &&
                                 primitive.alphaCutoff >= 0.0f;
    ScenePrimitive p;
    p.key = ModelPrimitiveKey(primitive, state, draw.depthTest, context.AlphaToCoverage());
    // A copy, so that what one primitive sets does not carry over to the node's next primitive.
    TransformBlock transform = node.transform;
    if (primitive.textureGen) transform.blend[1] = 1.0f;
    // A decal takes over only primitives that generate their texture coordinates and have no base
    // texture of their own.
    const bool decal = draw.decal && draw.decal->image != nullptr && primitive.textureGen &&
                       !primitive.baseColorTexture;
    if (decal) {
      transform.blend[2] = 1.0f;
      Set3(transform.reflectAcross, draw.decal->across, draw.decal->acrossOffset);
      // Packs both mode bits into one number from 0 to 3; both set gives 3.
      Set3(transform.reflectUp, draw.decal->up,
           static_cast<float>((draw.decal->modeBit1 ? 1 : 0) + (draw.decal->modeBit2 ? 2 : 0)));
    }
    // A primitive with more vertices than the mesh's targets cover would
    // read past the target buffer: it is drawn unmorphed.
    p.storage = node.storage;
    // Only target storage is tested here, since DrawPass has already compared a displacement
    // buffer with the mesh's largest vertex count.
    if (node.targets && primitive.vertexCount > node.targetVertexCount) {
      p.storage = context.ZeroStorage();
      transform.morph[3] = 0;
    }

    const TextureBinding white = context.White();
    // Fills all three slots first, so a slot that nothing below claims still has a texture and
    // sampler bound.
    p.textures = {white, white, white};
    uint32_t flagBits = 0;
    if (primitive.baseColorTexture && *primitive.baseColorTexture < document.textures.size()) {
      const TextureEntry& entry = document.textures[*primitive.baseColorTexture];
      uint64_t image = entry.image;
      const auto& frames = primitive.frames;
      // In snow a primitive marked still stays on its first frame; otherwise two or more frames
      // with a positive time span animate. The snow image, tested last, overrides both.
      if (context.SnowColours() && primitive.snowStill && !frames.empty()) {
        image = frames.front().image;
      } else if (frames.size() >= 2 && frames.back().time > frames.front().time) {
        image = AnimationFrameImage(frames, context.TimeMs());
      }
      if (context.SnowTextures() && primitive.snowImage) image = *primitive.snowImage;
      SDL_GPUSampler* sampler = white.sampler;
      // A missing or null sampler falls back to the white texture's sampler.
      if (entry.sampler < document.samplers.size() && document.samplers[entry.sampler] != nullptr) {
        sampler = document.samplers[entry.sampler];
      }
      if (image < model.images.size()) {
        const ResolvedImage& resolved = model.images[image];
        SDL_GPUTexture* texture = resolved.texture;
        // A negative variant, one past the list or a null entry keeps the image's plain texture.
        if (resolved.variants != nullptr && draw.paletteVariant >= 0 &&
            static_cast<size_t>(draw.paletteVariant) < resolved.variants->size() &&
            (*resolved.variants)[static_cast<size_t>(draw.paletteVariant)] != nullptr) {
          texture = (*resolved.variants)[static_cast<size_t>(draw.paletteVariant)];
        }
        // Comes after the palette variant, so a damaged region's texture replaces the variant's.
        if (resolved.damaged != nullptr && resolved.damaged->region >= 0 &&
            static_cast<size_t>(resolved.damaged->region) < state.damageStages.size()) {
          const int32_t stage = state.damageStages[static_cast<size_t>(resolved.damaged->region)];
          // Stage 0 means no damage texture, and stages count from 1: stage 2 takes stages[1]. A
          // stage past the list keeps the texture chosen above.
          if (stage > 0 && static_cast<size_t>(stage) <= resolved.damaged->stages.size() &&
              resolved.damaged->stages[static_cast<size_t>(stage - 1)] != nullptr) {
            texture = resolved.damaged->stages[static_cast<size_t>(stage - 1)];
          }
        }
        p.textures[0] = {texture != nullptr ? texture : white.texture, sampler};
      } else {
        // An image index out of range draws white, but still with the entry's sampler.
        p.textures[0].sampler = sampler;
      }
      if (document.n64Filtering) flagBits |= kCombineThreePoint0;
      if (document.n64Filtering && primitive.texel1Image) flagBits |= kCombineThreePoint1;
      if (primitive.texel1Image && *primitive.texel1Image < model.images.size() &&
          model.images[*primitive.texel1Image].texture != nullptr) {
        // The second texel borrows the sampler of slot 0, so slot 0 has to be settled first.
        p.textures[1] = {model.images[*primitive.texel1Image].texture, p.textures[0].sampler};
      }
    }
    if (decal) {
      p.textures[0] = Binding(draw.decal->image);
      // The decal is texture 0: texture 0's filter flag is the decal's own.
      flagBits &= ~kCombineThreePoint0;
      if (draw.decal->image->ThreePoint()) flagBits |= kCombineThreePoint0;
    }
    if (!node.shadows.empty()) {
      // There is a single slot for shadow images, so all shadows on a node are drawn with the
      // first one's image; only placement and colour differ.
      p.textures[2] = Binding(node.shadows.front()->image);
      if (node.shadows.front()->image->ThreePoint()) flagBits |= kCombineThreePointShadow;
    }

    MaterialBlock material{};
    material.flags[0] = primitive.alphaCutoff;
    material.flags[1] = primitive.hasNormals ? 1.0f : 0.0f;
    // A decal counts as a base texture, because it was put in slot 0 above.
    material.flags[2] = (primitive.baseColorTexture || decal) ? 1.0f : 0.0f;
    material.flags[3] = primitive.combine ? 1.0f : 0.0f;
    Set3(material.lightDirection, node.lights.direction, alphaToCoverage ? 1.0f : 0.0f);
    if (primitive.combine) {
      material.combine[0] = (*primitive.combine)[0];
      material.combine[1] = (*primitive.combine)[1];
    }
    // Needs the primitive's RDP state and no decal; a model that respects the cycle type also
    // needs the primitive to be two-cycle.
    material.combine[2] =
        (primitive.hasRdp && (!model.respectCycleType || primitive.twoCycle) && !decal) ? 1u : 0u;
    material.combine[3] = flagBits;
    // A snow colour is used only where the primitive has one, for prim and env separately, so
    // either may keep its usual value.
    Set4(material.prim, context.SnowColours() && primitive.snowPrimColor ? *primitive.snowPrimColor
                                                                        : primitive.primColor);
    Set4(material.env, context.SnowColours() && primitive.snowEnvColor ? *primitive.snowEnvColor : primitive.envColor);
    // Must follow the line above, since the tint replaces the environment colour.
    if (decal) Set4(material.env, draw.decal->tint);
    Set3(material.ambient, node.lights.ambient, 1.0f);
    Set3(material.directional, node.lights.directional, 1.0f);
    // A scale of 1 on both axes; the remaining components stay zero from the initialiser.
    material.texel1Transform[0] = 1.0f;
    material.texel1Transform[1] = 1.0f;
    // DrawPass stops collecting at kMaxShadows, which bounds the index into the material's arrays.
    for (size_t i = 0; i < node.shadows.size(); ++i) {
      const ModelShadow& shadow = *node.shadows[i];
      material.shadowCenter[i][0] = shadow.centerX;
      material.shadowCenter[i][1] = shadow.centerY;
      material.shadowCenter[i][2] = shadow.forwardScale;
      material.shadowCenter[i][3] = shadow.acrossScale;
      const float length = std::sqrt(shadow.forwardX * shadow.forwardX + shadow.forwardY * shadow.forwardY);
      // Normalised here, with +X standing in for a zero direction.
      material.shadowForward[i][0] = length > 0.0f ? shadow.forwardX / length : 1.0f;
      material.shadowForward[i][1] = length > 0.0f ? shadow.forwardY / length : 0.0f;
      material.shadowForward[i][2] = 1.0f;  // marks the slot as in use
      std::copy(shadow.colour.begin(), shadow.colour.end(), material.shadowColor[i]);
    }
    FillFog(material, state);

    // Both blocks are locals of this call, so the pointers are good only until Primitive returns.
    p.transform = &transform;
    p.material = &material;
    p.vertices = primitive.vertexBuffer;
    p.indices = primitive.indexBuffer;
    p.indexCount = primitive.indexCount;
    context.Draw(p);
  }

  // Draws the primitive once more as a reflection layer with its own fixed state. The overlay's
  // image must not be null, which DrawPass checks before it gets here.
  void Overlay(const NodeSetup& node, const RenderPrimitive& primitive) {
    const ReflectionOverlay& overlay = *draw.overlay;
    ScenePrimitive p;
    p.key.blend = 1;
    p.key.doubleSided = primitive.doubleSided ? 1 : 0;
    p.key.depthMode = 3;
    p.key.additive = 1;
    p.key.frontFaceClockwise = state.mirrored ? 1 : 0;
    TransformBlock transform = node.transform;
    // The pose count is cleared under the same condition that selects the zero storage below; the
    // two have to change together.
    if (node.targets && primitive.vertexCount > node.targetVertexCount) transform.morph[3] = 0;
    // Selects the overlay's projection in the shader block, where Primitive writes 1 for a decal.
    transform.blend[2] = 2.0f;
    Set3(transform.reflectAcross, overlay.across, overlay.acrossOffset);
    Set3(transform.reflectUp, overlay.up, overlay.upOffset);
    MaterialBlock material{};
    // A cutoff of 8 out of 255, about 0.031.
    material.flags[0] = 8.0f / 255.0f;
    material.flags[2] = 1.0f;
    material.flags[3] = 1.0f;
    material.lightDirection[2] = 1.0f;
    material.combine[0] = overlay.combineHigh;
    material.combine[1] = overlay.combineLow;
    material.combine[3] = overlay.image->ThreePoint() ? kCombineThreePoint0 : 0u;
    Set4(material.prim, overlay.prim);
    Set4(material.env, {1, 1, 1, 1});
    // White ambient and black directional light replace the node's lights, which this method does
    // not read.
    Set4(material.ambient, {1, 1, 1, 1});
    Set4(material.directional, {0, 0, 0, 1});
    material.texel1Transform[0] = 1.0f;
    material.texel1Transform[1] = 1.0f;
    FillFog(material, state);
    const TextureBinding white = context.White();
    p.textures = {Binding(overlay.image), white, white};
    p.storage = node.targets && primitive.vertexCount > node.targetVertexCount ? context.ZeroStorage() : node.storage;
    p.transform = &transform;
    p.material = &material;
    p.vertices = primitive.vertexBuffer;
    p.indices = primitive.indexBuffer;
    p.indexCount = primitive.indexCount;
    context.Draw(p);
  }
};

}  // namespace

LightBlock DefaultLightBlock() {
  LightBlock block;
  // Four brightness steps from about a quarter to full, with blue at about four fifths of red and
  // green. SelectLightBlock picks one by the low two flag bits.
  block.alternativeAmbient = {{{63.0f / 255.0f, 63.0f / 255.0f, 51.0f / 255.0f},
                               {127.0f / 255.0f, 127.0f / 255.0f, 102.0f / 255.0f},
                               {190.0f / 255.0f, 190.0f / 255.0f, 153.0f / 255.0f},
                               {1.0f, 1.0f, 204.0f / 255.0f}}};
  return block;
}

// Without bit 0x400 the lights pass through unchanged. With it, 0x402 takes alternative ambient 2
// and no directional light, while 0x502 takes the same ambient with the alternative directional
// light. The mask with 3 keeps the index within the four entries.
LightBlock SelectLightBlock(const LightBlock& lights, uint32_t flags) {
  LightBlock out = lights;
  if ((flags & 0x400u) == 0) return out;
  out.ambient = lights.alternativeAmbient[flags & 3u];
  out.directional = (flags & 0x100u) != 0 ? lights.alternativeDirectional : std::array<float, 3>{0, 0, 0};
  return out;
}

uint64_t AnimationFrameImage(const std::vector<AnimationFrame>& frames, uint32_t timeMs) {
  if (frames.empty()) return 0;
  if (frames.size() < 2 || frames.back().time <= frames.front().time) return frames.front().image;
  // The animation loops over the span between first and last time. With times 0, 100 and 200, 250
  // ms becomes 50 and shows frame 0, and 350 ms becomes 150 and shows frame 1; the last time only
  // closes the loop.
  const uint32_t t = timeMs % (frames.back().time - frames.front().time);
  for (size_t k = 1; k < frames.size(); ++k) {
    if (frames[k].time > t) return frames[k - 1].image;
  }
  return frames.back().image;
}

// Derives the pipeline from the primitive and the captured state. An additive draw counts as
// translucent even when its primitive does not blend.
PipelineKey ModelPrimitiveKey(const RenderPrimitive& primitive, const CapturedDrawState& state, bool depthTest,
                              bool alphaToCoverage) {
  const bool translucent = primitive.blend || state.additiveDraw;
  const bool coverage = alphaToCoverage && !primitive.blend && !state.additiveDraw && primitive.alphaCutoff >= 0.0f;
  PipelineKey key;
  key.blend = translucent && !coverage ? 1 : 0;
  key.doubleSided = primitive.doubleSided ? 1 : 0;
  // 0 without a depth test, 1 for translucent and 2 for opaque primitives; Overlay uses 3.
  key.depthMode = !depthTest ? 0 : translucent ? 1 : 2;
  key.additive = 0;
  key.frontFaceClockwise = state.mirrored ? 1 : 0;
  key.additiveColour = state.additiveDraw ? 1 : 0;
  key.alphaToCoverage = coverage ? 1 : 0;
  return key;
}

// Runs once per pass: pass 1 draws the translucent primitives and any other pass the opaque ones,
// so each primitive falls on one side only.
void ModelDrawItem::DrawPass(SceneDrawContext& context, const CapturedDrawState& state, int pass) {
  if (model == nullptr || !model->document) return;
  // An overlay belongs to pass 0 alone, so it is not drawn again with the translucent primitives.
  if (overlay && (pass != 0 || overlay->image == nullptr)) return;
  std::optional<SDL_Rect> scissor;
  if (clip.enabled) scissor = SDL_Rect{clip.x, clip.y, clip.width, clip.height};
  // A false result ends the pass before any node is looked at.
  if (!context.SetViewport(state.viewport, DrawClip(state, scissor))) return;

  const RenderDocument& document = *model->document;
  Drawer drawer{*this, context, state, *model, document};
  std::vector<size_t> order;
  // A node list that is present but empty draws nothing, while no list at all draws every node in
  // order.
  if (nodeList) {
    for (int32_t entry : *nodeList) {
      // Entries start at -1, so entry -1 selects group 0 and entry 4 selects group 5. Entries
      // outside the groups are skipped, and a repeated entry draws its group again.
      if (entry < -1 || static_cast<size_t>(entry + 1) >= model->instanceGroups.size()) continue;
      const auto& group = model->instanceGroups[static_cast<size_t>(entry + 1)];
      order.insert(order.end(), group.begin(), group.end());
    }
  } else {
    order.resize(model->nodes.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  }

  for (size_t position : order) {
    const SceneNode& node = model->nodes[position];
    // A node is left out when it shares any bit with the hidden mask, or when it has no valid
    // mesh.
    if ((node.instanceFlags & state.hiddenNodeMask) != 0 || node.mesh >= document.meshes.size()) continue;
    const RenderMesh& mesh = document.meshes[node.mesh];
    Matrix4 nodeMatrix = node.world;
    if (node.instanceIndex >= 0 && context.Instances()) {
      // A supplied instance matrix replaces the node's own placement under its parent; a null
      // result keeps the node's stored world matrix.
      if (const float* m = context.Instances()(node.instanceIndex)) {
        Matrix4 instance;
        std::copy(m, m + 16, instance.begin());
        nodeMatrix = MultiplyMatrix4(node.parentWorld, instance);
      }
    }
    NodeSetup setup;
    std::copy(viewProjection.begin(), viewProjection.end(), setup.transform.viewProjection);
    const Matrix4 world = MultiplyMatrix4(modelMatrix, nodeMatrix);
    std::copy(world.begin(), world.end(), setup.transform.model);
    // Slot 2 holds the vertices per morph target and slot 3 the number of poses; a count of 0
    // leaves the mesh unmorphed.
    setup.transform.morph[2] = static_cast<int32_t>(mesh.targetVertexCount);

    // Poses name morph targets; one outside the mesh's targets would make
    // the shader read past the target buffer, so it is left out.
    std::vector<Pose> valid;
    for (const Pose& pose : poses) {
      if (pose.first >= 0 && pose.second >= 0 && static_cast<uint32_t>(pose.first) < mesh.targetCount &&
          static_cast<uint32_t>(pose.second) < mesh.targetCount) {
        valid.push_back(pose);
      }
    }
    const auto& displacement = state.displacement;
    // Storage is chosen in order: the mesh's targets when a valid pose exists, then a displacement
    // buffer large enough for every primitive, then zeros. Poses therefore win over displacement.
    if (!valid.empty() && mesh.targetBuffer != nullptr) {
      setup.storage = mesh.targetBuffer;
      setup.targets = true;
      setup.targetVertexCount = mesh.targetVertexCount;
      setup.transform.morph[3] = static_cast<int32_t>(valid.size());
      // The count is not limited here: QueueModelPoses trims to kMaxPoses, and any other maker of
      // an item has to keep to that too.
      for (size_t i = 0; i < valid.size(); ++i) {
        setup.transform.poses[i][0] = static_cast<float>(valid[i].first);
        setup.transform.poses[i][1] = static_cast<float>(valid[i].second);
        setup.transform.poses[i][2] = valid[i].weight;
      }
    } else if (displacement && displacement->Buffer() != nullptr &&
               displacement->VertexCount() >= mesh.maxVertexCount) {
      setup.storage = displacement->Buffer();
      setup.transform.morph[2] = displacement->VertexCount();
      // Counts as one pose whose entry stays zeroed. `targets` remains false, so Primitive does
      // not hold the buffer against the mesh's target size.
      setup.transform.morph[3] = 1;
    } else {
      setup.storage = context.ZeroStorage();
      setup.transform.morph[3] = 0;
    }
    setup.lights = SelectLightBlock(lights, node.instanceFlags);
    if (node.instanceIndex >= 0) {
      for (const ModelShadow& shadow : shadows) {
        // Shadows past the limit are dropped in list order, so earlier ones take precedence.
        if (setup.shadows.size() == kMaxShadows) break;
        if (shadow.image != nullptr &&
            std::find(shadow.receivers.begin(), shadow.receivers.end(), node.instanceIndex) != shadow.receivers.end()) {
          setup.shadows.push_back(&shadow);
        }
      }
    }
    for (const RenderPrimitive& original : mesh.primitives) {
      const RenderPrimitive* primitive = &original;
      RenderPrimitive forced;
      if (model->forceTextureGen) {
        // Changes a copy, because the mesh is shared by every draw of the model.
        forced = original;
        forced.textureGen = true;
        forced.combine = kForcedTextureGenCombine;
        primitive = &forced;
      }
      if (overlay) {
        drawer.Overlay(setup, *primitive);
        continue;
      }
      // An additive draw moves all its primitives to pass 1, including those that do not blend.
      const bool translucent = primitive->blend || state.additiveDraw;
      if (translucent == (pass == 1)) drawer.Primitive(setup, *primitive);
    }
  }
}

namespace {

// Copies the matrices and lights, so the caller's arrays may change after queuing. The palette
// variant is captured now as well; only the model itself is held by pointer.
std::unique_ptr<ModelDrawItem> NewDraw(SceneModel& model, const float modelMatrix[16], const float viewProjection[16],
                                       const LightBlock& lights) {
  auto draw = std::make_unique<ModelDrawItem>();
  draw->model = &model;
  std::copy(modelMatrix, modelMatrix + 16, draw->modelMatrix.begin());
  std::copy(viewProjection, viewProjection + 16, draw->viewProjection.begin());
  draw->lights = lights;
  draw->paletteVariant = model.paletteVariant;
  return draw;
}

}  // namespace

void QueueModel(SceneRenderer& renderer, SceneModel& model, const float modelMatrix[16], const float viewProjection[16],
                const LightBlock& lights, std::optional<Pose> pose, bool depthTest, const ClipRect& clip) {
  auto draw = NewDraw(model, modelMatrix, viewProjection, lights);
  // Without a pose the list stays empty, and DrawPass turns to displacement or zero storage.
  if (pose) draw->poses.push_back(*pose);
  draw->depthTest = depthTest;
  draw->clip = clip;
  renderer.QueueModelDraw(std::move(draw));
}

void QueueModelPoses(SceneRenderer& renderer, SceneModel& model, const float modelMatrix[16],
                     const float viewProjection[16], const LightBlock& lights, std::vector<Pose> poses,
                     bool depthTest, const ClipRect& clip) {
  auto draw = NewDraw(model, modelMatrix, viewProjection, lights);
  // Keeps the first kMaxPoses poses, so the loop that fills the transform block stays within that
  // count.
  if (poses.size() > kMaxPoses) poses.resize(kMaxPoses);
  draw->poses = std::move(poses);
  draw->depthTest = depthTest;
  draw->clip = clip;
  renderer.QueueModelDraw(std::move(draw));
}

// Draws chosen instance groups, numbered from -1 as DrawPass reads them. The item takes over both
// lists, since DrawPass points into the shadows while drawing.
void QueueModelNodes(SceneRenderer& renderer, SceneModel& model, const float modelMatrix[16],
                     const float viewProjection[16], const LightBlock& lights, std::vector<int32_t> nodes,
                     std::vector<ModelShadow> shadows) {
  auto draw = NewDraw(model, modelMatrix, viewProjection, lights);
  draw->nodeList = std::move(nodes);
  draw->shadows = std::move(shadows);
  renderer.QueueModelDraw(std::move(draw));
}

void QueueModelWithDecal(SceneRenderer& renderer, SceneModel& model, const float modelMatrix[16],
                         const float viewProjection[16], const LightBlock& lights, const DecalProjection& decal,
                         const ClipRect& clip) {
  auto draw = NewDraw(model, modelMatrix, viewProjection, lights);
  // Copies the decal but not its image, which has to exist until the item is drawn.
  draw->decal = decal;
  draw->clip = clip;
  renderer.QueueModelDraw(std::move(draw));
}

// Draws the reflection layer alone: with an overlay set, DrawPass sends each primitive to Overlay
// and none to Primitive, so the model's own surfaces need a separate draw.
void QueueModelWithDefaultLights(SceneRenderer& renderer, SceneModel& model, const float modelMatrix[16],
                                 const float viewProjection[16], const ReflectionOverlay& overlay) {
  auto draw = NewDraw(model, modelMatrix, viewProjection, DefaultLightBlock());
  draw->overlay = overlay;
  renderer.QueueModelDraw(std::move(draw));
}

}  // namespace brackwind
