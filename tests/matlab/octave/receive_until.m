% Calls vantrix(2) until its second output equals `expected` or `seconds`
% pass (the server stores its reply a moment after the device answered),
% and prints the last call as vantrix_call does.
function receive_until(expected, seconds = 10)
  deadline = time() + seconds;
  do
    printed = evalc("[result, row] = vantrix(2);");
    if (isequal(row, expected))
      break;
    end
    pause(0.02);
  until (time() > deadline)
  print_call(printed, result, row);
end
