% The emulator's default answer to a request, as vantrix returns it: for
% command 17 the first payload byte plus 1 (1 when that wraps to 0); for
% command 18 head 2, the first payload byte, the count n = min(L, 124), the
% first n payload bytes and their checksum (the closing byte is left out).
function answer = emulator_answer(request)
  payload = request(3:end - 1);
  if (request(1) == 17)
    answer = mod(payload(1) + 1, 256);
    if (answer == 0)
      answer = 1;
    end
  else
    n = min(numel(payload), 124);
    data = payload(1:n);
    answer = [2, payload(1), n, data, mod(payload(1) + n + sum(data), 256)];
  end
end
