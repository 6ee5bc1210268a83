#include "scenegraph/material.h"
#include "scenegraph/node.h"
#include "scenegraph/primitives.h"
#include "scenegraph/scene.h"

#include <benchmark/benchmark.h>

namespace arena {
namespace {

// A hall's worth of box nodes with a few dozen distinct sizes, as the dressing makes them.
void BuildTenThousandBoxNodes(benchmark::State& state) {
    auto material = Material::create();
    for (auto _ : state) {
        auto scene = Scene::create();
        for (int i = 0; i < 10000; ++i) {
            auto node = Node::create(box(0.2f + 0.1f * static_cast<float>(i % 40), 1, 2, 0.015f));
            node->geometry()->setMaterial(material);
            node->setPosition({static_cast<float>(i % 100), 0, static_cast<float>(i / 100)});
            node->setEulerAngles({0, 0.1f * static_cast<float>(i % 7), 0});
            scene->rootNode()->addChild(node);
        }
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BuildTenThousandBoxNodes)->Unit(benchmark::kMillisecond);

// Every box a new size: vertex generation itself.
void GenerateDistinctChamferedBoxes(benchmark::State& state) {
    float size = 1;
    for (auto _ : state) {
        size += 1e-3f;
        benchmark::DoNotOptimize(box(size, 2, 3, 0.05f));
    }
}
BENCHMARK(GenerateDistinctChamferedBoxes);

// World transforms of every node of a two-level tree, as an exporter walks it.
void WorldTransformsOfTenThousandNodes(benchmark::State& state) {
    auto root = Node::create();
    auto group = Node::create();
    group->setScale({1, 0.82f, 1});
    root->addChild(group);
    for (int i = 0; i < 10000; ++i) {
        auto node = Node::create();
        node->setPosition({static_cast<float>(i), 1, 2});
        group->addChild(node);
    }
    for (auto _ : state) {
        float sum = 0;
        root->enumerateChildNodes([&](Node& n) { sum += n.worldTransform().m[13]; });
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(WorldTransformsOfTenThousandNodes)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace arena
