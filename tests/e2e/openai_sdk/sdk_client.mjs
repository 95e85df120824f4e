// Drives the application's OpenAI-compatible API with the official OpenAI Node SDK: one chat
// request, one streamed chat request and one completion. Prints one JSON line per call and
// exits 0 only when all three succeed.
//
// Usage: node sdk_client.mjs <base URL, e.g. http://127.0.0.1:11435/v1>
import OpenAI from "openai";

const baseURL = process.argv[2];
if (!baseURL) {
  console.error("usage: node sdk_client.mjs <base URL>");
  process.exit(2);
}

const client = new OpenAI({ baseURL, apiKey: "unused", maxRetries: 0, timeout: 60_000 });
const messages = [{ role: "user", content: "Say hello." }];

const chat = await client.chat.completions.create({ model: "local-model", messages });
console.log(JSON.stringify({ call: "chat", content: chat.choices[0].message.content }));

const stream = await client.chat.completions.create({ model: "local-model", messages, stream: true });
let streamed = "";
let chunks = 0;
for await (const chunk of stream) {
  chunks += 1;
  streamed += chunk.choices[0]?.delta?.content ?? "";
}
console.log(JSON.stringify({ call: "stream", content: streamed, chunks }));

const completion = await client.completions.create({ model: "local-model", prompt: "Once upon" });
console.log(JSON.stringify({ call: "completion", text: completion.choices[0].text }));
